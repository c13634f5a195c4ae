// The phone's page in headless Chromium against a real `quillo --headless` on the
// local relay: the page comes from the service's own page builder, the phone is
// allowed with `quillo allow CODE`, and sealed messages go both ways.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { startRelay } from "../js/relay-harness.mjs";
import { launchPhoneBrowser } from "../js/browser.mjs";
import { startService } from "../integration/service_harness.mjs";
import { remoteView } from "../web/harness.mjs";

describe("remote against the service", () => {
  let relay, svc, browser, page;
  const errors = [];
  const state = (s, ms = 15000) => page.waitForFunction((w) => document.body?.dataset.state === w, s, { timeout: ms });

  before(async () => {
    relay = await startRelay();
    svc = await startService(relay);
    browser = await launchPhoneBrowser();
    page = remoteView(await browser.newPage()); // the remote page runs in the loader's frame
    page.on("pageerror", (e) => errors.push(String(e)));
    page.on("console", (m) => { if (m.type() === "error") errors.push(m.text()); });
  });
  after(async () => {
    await browser?.close();
    await svc?.stop();
    await relay?.stop();
  });

  it("pairs from the pairing address and is allowed with quillo allow", async () => {
    await page.goto(svc.url);
    await state("approve");
    const code = await page.locator("#st-code").innerText();
    assert.match(code, /^\d{4}$/);
    await svc.waitLog(new RegExp(`^phone PIXEL 8 · \\w{4} asks to be allowed \\(code ${code}\\)$`));

    const allowed = await svc.quillo("allow", code);
    assert.equal(allowed.code, 0, allowed.stderr);
    await state("linked");
    // The page the service built is the page that runs: no version mismatch, no reload.
    const notes = await page.evaluate(() => window.quilloPage.notes.join("\n"));
    assert.doesNotMatch(notes, /after reload/);
    assert.match(await page.locator("#host").innerText(), /^\[HOST\]-\S+/);
    // Sealed round trips through the service: ping and pong, with the time shown.
    await page.waitForFunction(() => /^\d{3}MS$/.test(document.getElementById("rtt").textContent), null, { timeout: 15000 });
    await svc.waitLog(/^phone linked: PIXEL 8 #\d+$/);
  });

  it("comes back without a code once allowed", async () => {
    await page.reload();
    await state("linked");
    assert.deepEqual(errors, []);
  });
});
