// The DECK tab against `quillo --headless` on a private X display: the app line names the focused
// window, the play button reaches a media player on a private session bus, and without a
// backlight the brightness buttons post the brightness keys to the focused window.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { REPO, startRelay } from "../js/relay-harness.mjs";
import { launchPhoneBrowser } from "../js/browser.mjs";
import { startService, until } from "../integration/service_harness.mjs";
import { startDesktop } from "./desktop.mjs";
import { remoteView } from "../web/harness.mjs";

const WAIT_MS = 20000;

// A child whose output lines are collected; resolves once a line matches ready.
function child(cmd, args, env, ready) {
  const p = spawn(cmd, args, { env: { ...process.env, ...env }, stdio: ["ignore", "pipe", "pipe"] });
  const lines = [];
  let buf = "";
  p.stdout.setEncoding("utf8").on("data", (c) => {
    buf += c;
    let nl;
    while ((nl = buf.indexOf("\n")) >= 0) {
      lines.push(buf.slice(0, nl));
      buf = buf.slice(nl + 1);
    }
  });
  p.stderr.resume();
  return until(() => lines.find((l) => ready.test(l)), `${cmd} ready`, WAIT_MS).then((first) => ({
    first, lines, stop: () => p.kill("SIGKILL"),
  }));
}

describe("deck on a real desktop", () => {
  let desk, relay, svc, browser, page, bus, player;
  const backlights = mkdtempSync(join(tmpdir(), "quillo-nobacklight-"));

  before(async () => {
    desk = await startDesktop();
    bus = await child("dbus-daemon", ["--session", "--nofork", "--print-address=1"], {}, /^unix:/);
    player = await child("/usr/bin/python3", [join(REPO, "tests/linux/fake_mpris.py"), "deck", "Playing", "Artist", "Song"],
      { DBUS_SESSION_BUS_ADDRESS: bus.first }, /^ready$/);
    relay = await startRelay();
    svc = await startService(relay, {
      env: { DISPLAY: desk.display, DBUS_SESSION_BUS_ADDRESS: bus.first, QUILLO_BACKLIGHT_DIR: backlights, XDG_CURRENT_DESKTOP: "GNOME" },
    });
    browser = await launchPhoneBrowser();
    page = remoteView(await browser.newPage()); // the remote page runs in the loader's frame
  });
  after(async () => {
    await browser?.close();
    const code = await svc?.stop();
    await relay?.stop();
    player?.stop();
    bus?.stop();
    await desk?.stop();
    rmSync(backlights, { recursive: true, force: true });
    if (svc) assert.equal(code, 0, `the service ended cleanly\n${svc.out().slice(-5000)}`);
  });

  it("names the focused window, plays through the player and steps the brightness keys", async () => {
    await page.goto(svc.url);
    await page.waitForFunction(() => document.body?.dataset.state === "approve", null, { timeout: WAIT_MS });
    const code = await page.locator("#st-code").innerText();
    assert.equal((await svc.quillo("allow", code)).code, 0);
    await page.waitForFunction(() => document.body?.dataset.state === "linked", null, { timeout: WAIT_MS });

    await page.click('#tabs [data-v="deck"]');
    await page.waitForFunction(() => document.getElementById("now").textContent.includes("RECORDER"), null, { timeout: WAIT_MS });
    assert.equal(await page.locator("#now").innerText(), "CONTROLS: ANY APP · RECORDER");
    assert.equal(await page.locator("#playing").innerText(), "♪ ARTIST – SONG");
    assert.equal(await page.locator("#bri-v").innerText(), "~050");

    await page.click("#m-play");
    await until(() => player.lines.includes("PlayPause deck"), "the player's PlayPause", WAIT_MS);
    await page.click("#m-next");
    await until(() => player.lines.includes("Next deck"), "the player's Next", WAIT_MS);

    const mark = desk.mark();
    await page.click("#bri-up");
    await desk.waitFor((evs) => evs.some((e) => e.ev === "key" && e.keysym === "XF86MonBrightnessUp"),
      "the brightness-up key", mark, WAIT_MS);
    await page.waitForFunction(() => document.getElementById("bri-v").textContent === "~056", null, { timeout: WAIT_MS });
  });
});
