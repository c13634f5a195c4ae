// The volume slider and the live level on the phone's page, in headless Chromium, against a real
// `quillo --headless` with a private pulseaudio: dragging the slider sets the sink's volume, and
// the level bar moves while a tone plays and rests when it stops.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { startRelay } from "../js/relay-harness.mjs";
import { launchPhoneBrowser } from "../js/browser.mjs";
import { startPulse } from "../js/pulse.mjs";
import { startService, until } from "../integration/service_harness.mjs";

const WAIT_MS = 20000; // generous: the machine runs other work

describe("volume and level meter on the page", () => {
  let pulse, relay, svc, browser;

  before(async () => {
    pulse = await startPulse();
    relay = await startRelay();
    svc = await startService(relay, { env: pulse.env });
  });
  after(async () => {
    await browser?.close();
    const code = await svc?.stop();
    await relay?.stop();
    await pulse?.stop();
    if (svc) assert.equal(code, 0, `the service ended cleanly\n${svc.out().slice(-5000)}`);
  });

  it("the slider sets the sink and the level bar follows what plays", async (t) => {
    browser = await launchPhoneBrowser();
    const page = await browser.newPage();
    const errors = [];
    page.on("pageerror", (e) => errors.push(String(e)));
    const text = (sel, re) =>
      page.waitForFunction(([s, r]) => new RegExp(r).test(document.querySelector(s)?.textContent ?? ""), [sel, re.source], { timeout: WAIT_MS });
    await page.goto(svc.url);
    await page.waitForFunction(() => document.body?.dataset.state === "approve", null, { timeout: WAIT_MS });
    const code = await page.locator("#st-code").innerText();
    assert.equal((await svc.quillo("allow", code)).code, 0);
    await page.waitForFunction(() => document.body?.dataset.state === "linked", null, { timeout: WAIT_MS });
    await page.locator('#tabs [data-v="deck"]').click();
    await text("#vol-v", /^100$/);
    await text("#vol-o", /^OUT: QUILLO$/);

    // A finger drags the slider down to 30 %.
    const cdp = await page.context().newCDPSession(page);
    await cdp.send("Emulation.setTouchEmulationEnabled", { enabled: true, maxTouchPoints: 5 });
    const touch = (type, points) => cdp.send("Input.dispatchTouchEvent", { type, touchPoints: points.map((p, id) => ({ ...p, id })) });
    const sl = await page.locator("#vol-sl").boundingBox();
    const x = (v) => sl.x + 3 + ((sl.width - 6) * v) / 100;
    const y = sl.y + sl.height / 2;
    await touch("touchStart", [{ x: x(90), y }]);
    for (let v = 80; v >= 30; v -= 10) await touch("touchMove", [{ x: x(v), y }]);
    await touch("touchEnd", []);
    await until(async () => (await pulse.percents()).join() === "30,30", "the sink at 30 %", WAIT_MS);
    await text("#vol-v", /^030$/);

    // Back to full from the desktop, once the phone's quiet time after its own slider (1.5 s from
    // the last set, which the sink already shows) is over; then a tone of amplitude 0.5 (-6 dBFS).
    await new Promise((r) => setTimeout(r, 1600));
    await pulse.pactl("set-sink-volume", pulse.sink, "100%");
    await text("#vol-v", /^100$/);
    assert.equal(await page.locator("#vol-lv").innerText(), "");
    const player = pulse.play(0.5, 30);
    t.after(() => player.kill());
    await text("#vol-lv", /^LIVE 0(89|90|91)$/);
    const bar = () => page.$eval("#vol-sl .m", (e) => e.getBoundingClientRect().width);
    await until(async () => (await bar()) > sl.width * 0.8, "the bar at the level", WAIT_MS);

    // Silence: nothing is sent any more and the bar comes to rest.
    player.kill();
    await text("#vol-lv", /^$/);
    await until(async () => (await bar()) === 0, "the bar at rest", WAIT_MS);
    assert.deepEqual(errors, []);
  });
});
