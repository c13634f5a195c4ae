// Keyboard, media, volume and brightness, screen and info: the JSON each control
// sends and what the page shows for the computer's replies and pushes.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { openRemote } from "./harness.mjs";

describe("controls", () => {
  let r;
  before(async () => {
    r = await openRemote();
    await r.admit({ info: { perms: { accessibility: false, docs: true, screen: true } } });
  });
  after(() => r?.close());

  it("keyboard: text line, live typing, special keys, sticky modifiers", async () => {
    await r.tab("keys");
    const text = "Hello wörld 👋🏽 ok";
    await r.page.fill("#tx", text);
    await r.page.click("#tx-send");
    assert.deepEqual(await r.take("tx"), { t: "tx", s: text });
    assert.equal(await r.page.inputValue("#tx"), "");
    await r.page.press("#tx", "Enter"); // an empty line sends Return
    assert.deepEqual(await r.take("k"), { t: "k", k: "return" });
    // The computer types at most 2000 characters a message: longer text is cut, none is lost.
    const long = "é".repeat(2001) + "👍";
    await r.page.fill("#tx", long);
    await r.page.press("#tx", "Enter");
    assert.deepEqual([await r.take("tx"), await r.take("tx")], [{ t: "tx", s: "é".repeat(2000) }, { t: "tx", s: "é👍" }]);

    // Live: every character and backspace at once; a replaced word (autocorrect, IME) as backspaces and text.
    await r.page.click("#live");
    await r.page.keyboard.type("teh");
    assert.deepEqual([await r.take("tx"), await r.take("tx"), await r.take("tx")].map((m) => m.s), ["t", "e", "h"]);
    await r.page.keyboard.press("Backspace");
    assert.deepEqual(await r.take("k"), { t: "k", k: "backspace" });
    await r.page.keyboard.insertText("h");
    await r.take("tx");
    await r.page.evaluate(() => {
      const tx = document.getElementById("tx");
      tx.value = tx.value.replace("teh", "the");
      tx.dispatchEvent(new InputEvent("input", { inputType: "insertReplacementText" }));
    });
    assert.deepEqual([await r.take("k"), await r.take("k"), await r.take("tx")], [
      { t: "k", k: "backspace" }, { t: "k", k: "backspace" }, { t: "tx", s: "he" }]);
    await r.page.keyboard.insertText("😀");
    assert.deepEqual(await r.take("tx"), { t: "tx", s: "😀" });
    await r.page.keyboard.press("Backspace"); // on a line that looks empty, still a backspace
    await r.page.keyboard.press("Backspace");
    await r.page.keyboard.press("Backspace");
    await r.page.keyboard.press("Backspace");
    await r.page.keyboard.press("Backspace");
    for (let i = 0; i < 5; i++) assert.deepEqual(await r.take("k"), { t: "k", k: "backspace" });
    await r.page.keyboard.press("ArrowLeft"); // a hardware key in live mode
    assert.deepEqual(await r.take("k"), { t: "k", k: "left" });
    await r.page.keyboard.press("Enter");
    assert.deepEqual(await r.take("k"), { t: "k", k: "return" });

    // Modifiers: one tap holds for the next key, two taps lock, a third releases.
    const mod = (m) => r.page.click(`[data-mod="${m}"]`);
    const key = async (k) => { await r.page.click(`#v-keys [data-k="${k}"]`); return r.take("k"); };
    await mod("ctrl");
    await r.page.keyboard.insertText("c");
    assert.deepEqual(await r.take("k"), { t: "k", k: "c", mods: ["ctrl"] });
    await mod("cmd");
    await mod("alt");
    await mod("alt");
    assert.deepEqual(await key("tab"), { t: "k", k: "tab", mods: ["cmd", "alt"] });
    assert.deepEqual(await key("tab"), { t: "k", k: "tab", mods: ["alt"] });
    await mod("alt");
    await r.page.click("#live");
    const keys = [["escape", "escape"], ["forwarddelete", "forwarddelete"], ["backspace", "backspace"], ["up", "up"],
      ["home", "home"], ["pagedown", "pagedown"], ["return", "return"], ["f1", "f1"], ["f12", "f12"]];
    for (const [button, k] of keys) assert.deepEqual(await key(button), { t: "k", k });

    // Labels follow the computer: Super on Linux (the default), Command on a Mac.
    const labels = () => r.page.$$eval("[data-mod]", (b) => b.map((x) => x.textContent));
    assert.deepEqual(await labels(), ["SUPER", "ALT", "CTRL", "SHIFT"]);
    await r.send({ t: "info", name: "mac", shotsDir: "~/Desktop", os: "mac", perms: { accessibility: true, docs: true, screen: true } });
    await r.page.waitForFunction(() => document.querySelector('[data-mod="cmd"]').textContent === "CMD");
    assert.deepEqual(await labels(), ["CMD", "OPT", "CTRL", "SHIFT"]);
    assert.equal(await r.text("#k-ret"), "RETURN");
  });

  it("media: the line names what it controls; buttons send act and media", async () => {
    r.drop("app");
    await r.tab("deck");
    assert.deepEqual(await r.take("app"), { t: "app" });
    await r.send({ t: "app", app: "Firefox", mode: "youtube", label: "YouTube" });
    await r.page.waitForFunction(() => document.getElementById("now").textContent.includes("YOUTUBE"));
    assert.equal(await r.text("#now"), "CONTROLS: YOUTUBE · FIREFOX");
    assert.equal(await r.page.isVisible("#playing"), false);
    // A player that says what it plays gets a line of its own, gone again when it stops.
    await r.send({ t: "app", app: "Firefox", mode: "web", label: "Browser video", playing: "Artist – Song" });
    await r.page.waitForFunction(() => !document.getElementById("playing").hidden);
    assert.equal(await r.text("#playing"), "♪ ARTIST – SONG");
    await r.send({ t: "app", app: "Firefox", mode: "youtube", label: "YouTube" });
    await r.page.waitForFunction(() => document.getElementById("playing").hidden);
    const cases = [["#m-play", { t: "act", a: "play", p: "auto" }], ["#m-back", { t: "act", a: "back" }], ["#m-fwd", { t: "act", a: "fwd" }],
      ["#m-fs", { t: "act", a: "fs" }], ["#m-prev", { t: "media", k: "prev" }], ["#m-next", { t: "media", k: "next" }]];
    for (const [sel, msg] of cases) {
      await r.page.click(sel);
      assert.deepEqual(await r.take(msg.t), msg);
    }
    await r.page.click("#m-pp");
    assert.equal(await r.text("#m-pp"), "PLAY KEY: SPACE");
    await r.page.click("#m-play");
    assert.deepEqual(await r.take("act"), { t: "act", a: "play", p: "space" });
    // Shown again (back from the lock screen or another app): asked again.
    await r.page.evaluate(() => document.dispatchEvent(new Event("visibilitychange")));
    assert.deepEqual(await r.take("app"), { t: "app" });
  });

  it("volume and brightness follow the computer without fighting the finger", async () => {
    // The deck is on screen: the level meter is on.
    assert.deepEqual(await r.take("meter"), { t: "meter", on: true });
    assert.equal(await r.text("#vol-v"), "040");
    assert.equal(await r.text("#vol-o"), "OUT: NULL OUTPUT");
    await r.send({ t: "lvl", v: 0.5 });
    await r.page.waitForFunction(() => document.getElementById("vol-lv").textContent === "LIVE 050");
    await r.send({ t: "lvl", v: -1 });
    await r.page.waitForFunction(() => document.getElementById("vol-lv").textContent === "NO LIVE LEVEL");

    // Drag the slider from 10 % to 80 %: "set" while moving, the last one at 80.
    const sl = await r.touch.box("#vol-sl");
    const x = (v) => sl.x + 3 + ((sl.width - 6) * v) / 100;
    await r.touch.start([{ x: x(10), y: sl.cy }]);
    assert.deepEqual(await r.take("vol"), { t: "vol", a: "set", v: 10 });
    await r.send({ t: "vol", v: 33, muted: false, dev: "Null Output" }); // the answer to 10: the finger wins
    for (let v = 20; v <= 80; v += 10) await r.touch.move([{ x: x(v), y: sl.cy }]);
    await r.page.waitForFunction(() => document.getElementById("vol-v").textContent === "080"); // moves arrive once a frame
    await r.touch.end();
    const sets = [];
    for (;;) {
      const m = await r.take("vol");
      sets.push(m);
      if (m.v === 80) break;
    }
    assert.ok(sets.every((m) => m.a === "set"), JSON.stringify(sets));
    for (const m of sets.slice(0, -1)) await r.send({ t: "vol", v: m.v, muted: false, dev: "Null Output" });
    await r.send({ t: "lvl", v: 0.123 }); // frames are handled in order: once this shows, so were the answers
    await r.page.waitForFunction(() => document.getElementById("vol-lv").textContent === "LIVE 012");
    assert.equal(await r.text("#vol-v"), "080");
    await r.send({ t: "vol", v: 79, muted: false, dev: "Null Output" }); // the answer to the last one
    await r.page.waitForFunction(() => document.getElementById("vol-v").textContent === "079");
    // A push from the computer (someone else changed it) moves the slider.
    await r.send({ t: "vol", v: null, muted: false, dev: "HDMI" });
    await r.page.waitForFunction(() => document.getElementById("vol-v").textContent === "N/A");
    assert.ok(await r.page.$eval("#vol-sl", (e) => e.classList.contains("na")));
    await r.send({ t: "vol", v: 60, muted: true, dev: "HDMI" });
    await r.page.waitForFunction(() => document.getElementById("vol-v").textContent === "MUTE");

    for (const [sel, msg] of [["#vol-dn", { t: "vol", a: "down" }], ["#vol-mu", { t: "vol", a: "mute" }], ["#vol-up", { t: "vol", a: "up" }],
      ["#bri-dn", { t: "bri", a: "down" }], ["#bri-up", { t: "bri", a: "up" }]]) {
      await r.page.click(sel);
      assert.deepEqual(await r.take(msg.t), msg);
      await r.send(msg.t === "vol" ? { t: "vol", v: 60, muted: false, dev: "HDMI" } : { t: "bri", v: 56, keys: true });
    }
    // Brightness driven by keys is an estimate, and marked so.
    await r.page.waitForFunction(() => document.getElementById("bri-v").textContent === "~056");
    assert.match(await r.text("#bri-o"), /ESTIMATE/);
    await r.page.click("#bri-sl", { position: { x: sl.width * 0.25, y: 10 } });
    const set = await r.take("bri");
    assert.equal(set.a, "set");
    assert.ok(Math.abs(set.v - 25) <= 1, JSON.stringify(set));

    // Leaving the deck turns the meter off.
    await r.tab("pad");
    assert.deepEqual(await r.take("meter"), { t: "meter", on: false });
  });

  it("screen: zoom with its hint, all windows", async () => {
    await r.tab("deck");
    await r.page.click("#zoom");
    assert.deepEqual(await r.take("zoom"), { t: "zoom", a: "toggle" });
    await r.send({ t: "zoom", on: true, ok: true });
    await r.page.waitForFunction(() => document.getElementById("zoom").textContent === "ZOOM: ON");
    assert.equal(await r.page.isHidden("#zoom-hint"), true);
    await r.page.click("#zoom");
    await r.send({ t: "zoom", on: false, ok: false });
    await r.page.waitForSelector("#zoom-hint", { state: "visible" });
    assert.match(await r.text("#zoom-hint"), /switch on the zoom keyboard shortcuts/);
    await r.page.click("#win");
    assert.deepEqual(await r.take("win"), { t: "win", a: "toggle" });
  });

  it("info: the computer's name, folder and missing permissions", async () => {
    await r.send({ t: "info", name: "testbox", shotsDir: "~/Pictures/Screenshots", perms: { accessibility: false, docs: false, screen: true } });
    await r.page.waitForSelector("#warn", { state: "visible" });
    assert.match(await r.text("#warn"), /CAN'T MOVE THE POINTER/);
    assert.match(await r.text("#host"), /TESTBOX/);
    r.drop("info");
    await r.tab("sys");
    assert.deepEqual(await r.take("info"), { t: "info" });
    assert.equal(await r.text("#i-dir"), "~/Pictures/Screenshots");
    assert.match(await r.text("#i-acc"), /CAN'T MOVE THE POINTER/);
    assert.equal(await r.text("#i-docs"), "CAN'T READ IT");
    await r.send({ t: "info", name: "testbox", shotsDir: "~/Pictures/Screenshots", perms: { accessibility: true, docs: true, screen: true } });
    await r.page.waitForSelector("#warn", { state: "hidden" });
    assert.deepEqual(r.errors, []);
  });
});
