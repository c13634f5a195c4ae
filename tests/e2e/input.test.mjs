// The whole way from a phone to a program on the desktop: a private Xvfb with a recorder window,
// the local relay, `quillo --headless` posting through XTest, and first a scripted phone, then
// the real page in headless Chromium. What counts is what the window receives.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { startRelay } from "../js/relay-harness.mjs";
import { launchPhoneBrowser } from "../js/browser.mjs";
import { ScriptedPhone } from "../js/sealed.mjs";
import { remoteView } from "../web/harness.mjs";
import { deviceId, nextMessage, startService } from "../integration/service_harness.mjs";
import { startDesktop } from "./desktop.mjs";

const WAIT_MS = 20000; // generous: the machine runs other work
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
const ofType = (evs, ev) => evs.filter((e) => e.ev === ev);
const click = (evs, button = 1) => {
  const i = evs.findIndex((e) => e.ev === "press" && e.button === button);
  return i >= 0 && evs.slice(i + 1).some((e) => e.ev === "release" && e.button === button);
};

describe("input on a real X display", () => {
  let desk, relay, svc, browser;
  const dev = deviceId();

  before(async () => {
    desk = await startDesktop();
    relay = await startRelay();
    svc = await startService(relay, {
      env: { DISPLAY: desk.display },
      state: { devices: [{ id: dev, name: "SCRIPTED", added: 0 }] },
    });
  });
  after(async () => {
    await browser?.close();
    const code = await svc?.stop();
    await relay?.stop();
    await desk?.stop();
    if (svc) assert.equal(code, 0, `the service ended cleanly\n${svc.out().slice(-5000)}`);
  });

  it("a scripted phone moves, clicks and types into a window", async (t) => {
    const phone = await ScriptedPhone.connect(relay.wsUrl, svc.room, svc.key);
    t.after(() => phone.close());
    await phone.send({ t: "hello", name: "Scripted", dev });
    assert.equal((await nextMessage(phone, "ready", WAIT_MS)).locked, undefined);

    // 20 moves stamped as the phone made them, over about 300 ms; upwards further than the screen goes.
    const steps = 20, dx = 30, dy = -35;
    let mark = desk.mark();
    const t0 = performance.now();
    for (let i = 1; i <= steps; i++) {
      const due = t0 + 16 * i;
      if (due > performance.now()) await sleep(due - performance.now());
      await phone.send({ t: "m", x: dx, y: dy, ts: performance.now() });
    }
    const end = { x: clamp(desk.start.x + steps * dx, 0, desk.w - 1), y: clamp(desk.start.y + steps * dy, 0, desk.h - 1) };
    assert.equal(end.y, 0, "the test reaches the top edge");
    await desk.waitFor((evs) => evs.at(-1)?.ev === "motion" && evs.at(-1).x === end.x && evs.at(-1).y === end.y,
      `motion to ${end.x},${end.y}`, mark, WAIT_MS);
    const moves = ofType(desk.since(mark), "motion");
    assert.ok(moves.length >= 5, `played out in steps, not at once: ${JSON.stringify(moves)}`);
    assert.ok(moves.at(-1).time - moves[0].time >= 100, `spread over time: ${JSON.stringify(moves)}`);
    assert.ok(moves.every((m, i) => i === 0 || (m.x >= moves[i - 1].x && m.y <= moves[i - 1].y)), "always onwards");

    await phone.send({ t: "ping" });
    const pong = await nextMessage(phone, "pong", WAIT_MS);
    assert.deepEqual(pong, { t: "pong", ...end });

    mark = desk.mark();
    await phone.send({ t: "c" });
    await desk.waitFor((evs) => click(evs), "a left click", mark, WAIT_MS);
    const buttons = desk.since(mark).filter((e) => e.ev === "press" || e.ev === "release");
    assert.deepEqual(buttons.map((e) => [e.ev, e.button, e.x, e.y]), [["press", 1, end.x, end.y], ["release", 1, end.x, end.y]]);

    // Text the keyboard map lacks comes through borrowed keys; a modifier makes a capital.
    const text = "Hé ß€ 😀";
    mark = desk.mark();
    await phone.send({ t: "tx", s: text });
    await desk.waitFor(() => desk.typed(mark).length >= text.length, "the text", mark, WAIT_MS);
    await phone.send({ t: "k", k: "a", mods: ["shift"] });
    await desk.waitFor(() => desk.typed(mark).endsWith("A"), "shift+a", mark, WAIT_MS);
    assert.equal(desk.typed(mark), text + "A");
  });

  it("the page's touchpad and text line drive the same window", async () => {
    browser = await launchPhoneBrowser();
    const tab = await browser.newPage();
    const page = remoteView(tab); // the remote page runs in the loader's frame
    const errors = [];
    page.on("pageerror", (e) => errors.push(String(e)));
    const state = (s) => page.waitForFunction((w) => document.body?.dataset.state === w, s, { timeout: WAIT_MS });
    await page.goto(svc.url);
    await state("approve");
    const code = await page.locator("#st-code").innerText();
    const allowed = await svc.quillo("allow", code);
    assert.equal(allowed.code, 0, allowed.stderr);
    await state("linked");

    const cdp = await tab.context().newCDPSession(tab);
    await cdp.send("Emulation.setTouchEmulationEnabled", { enabled: true, maxTouchPoints: 5 });
    let t0 = 0; // touch times are exact, whatever the machine's speed
    const touch = (type, points, at) => cdp.send("Input.dispatchTouchEvent", {
      type, touchPoints: points.map((p, id) => ({ ...p, id })), timestamp: t0 + at / 1000 });
    const b = await page.locator("#pad").boundingBox();
    const cx = b.x + b.width / 2, cy = b.y + b.height / 2;

    // One finger drags left and down: the pointer follows.
    let mark = desk.mark();
    const from = desk.events.findLast((e) => "x" in e) ?? desk.start;
    t0 = Date.now() / 1000;
    await touch("touchStart", [{ x: cx, y: cy }], 0);
    for (let i = 1; i <= 15; i++) await touch("touchMove", [{ x: cx - 6 * i, y: cy + 4 * i }], 16 * i);
    await touch("touchEnd", [], 260);
    await desk.waitFor((evs) => {
      const m = ofType(evs, "motion").at(-1);
      return m && m.x < from.x - 60 && m.y > from.y + 40;
    }, "the pointer to follow the drag", mark, WAIT_MS);
    assert.equal(ofType(desk.since(mark), "press").length, 0, "a drag is not a click");

    // A tap clicks where the pointer is.
    mark = desk.mark();
    t0 = Date.now() / 1000;
    await touch("touchStart", [{ x: cx, y: cy }], 0);
    await touch("touchEnd", [], 60);
    await desk.waitFor((evs) => click(evs), "a click from a tap", mark, WAIT_MS);

    // The text line, sent with its button, arrives as typed.
    await page.locator('#tabs [data-v="keys"]').click();
    const text = "Grüße, 世界 👋🏽!";
    mark = desk.mark();
    await page.fill("#tx", text);
    await page.click("#tx-send");
    await desk.waitFor(() => desk.typed(mark).length >= text.length, "the text line", mark, WAIT_MS);
    assert.equal(desk.typed(mark), text);
    assert.deepEqual(errors, []);
  });
});
