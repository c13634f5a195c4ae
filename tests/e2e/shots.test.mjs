// Screenshots from the phone page to a real X display and back: SNAP lands a file whose thumbnail
// shows in the gallery, the viewer shows the preview, DELETE moves the file to the trash, and a
// file put into the folder by hand shows up on the phone.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { copyFileSync, existsSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { startRelay } from "../js/relay-harness.mjs";
import { launchPhoneBrowser } from "../js/browser.mjs";
import { startService, until } from "../integration/service_harness.mjs";
import { startDesktop } from "./desktop.mjs";
import { remoteView } from "../web/harness.mjs";

const WAIT_MS = 20000;
const pngs = (dir) => (existsSync(dir) ? readdirSync(dir).filter((n) => n.endsWith(".png")) : []);

describe("screenshots through the page", () => {
  let desk, relay, svc, browser;

  before(async () => {
    desk = await startDesktop();
    relay = await startRelay();
    svc = await startService(relay, { env: { DISPLAY: desk.display } });
  });
  after(async () => {
    await browser?.close();
    const code = await svc?.stop();
    await relay?.stop();
    await desk?.stop();
    if (svc) assert.equal(code, 0, `the service ended cleanly\n${svc.out().slice(-5000)}`);
  });

  it("takes, shows, previews, deletes, and notices a file put in by hand", async () => {
    const folder = join(svc.root, "Screenshots");
    browser = await launchPhoneBrowser();
    const page = remoteView(await browser.newPage()); // the remote page runs in the loader's frame
    const errors = [];
    page.on("pageerror", (e) => errors.push(String(e)));
    const state = (s) => page.waitForFunction((w) => document.body?.dataset.state === w, s, { timeout: WAIT_MS });
    await page.goto(svc.url);
    await state("approve");
    const allowed = await svc.quillo("allow", await page.locator("#st-code").innerText());
    assert.equal(allowed.code, 0, allowed.stderr);
    await state("linked");
    await page.click('#tabs [data-v="snap"]');

    // SNAP: a PNG of the whole screen lands, and its thumbnail is painted in the gallery.
    await page.click("#snap");
    const [name] = await until(() => pngs(folder).length === 1 && pngs(folder), "the screenshot file", WAIT_MS);
    assert.match(name, /^Screenshot from \d{4}-\d\d-\d\d \d\d-\d\d-\d\d\.png$/);
    const png = readFileSync(join(folder, name));
    assert.equal(png.readUInt32BE(16), desk.w, "as wide as the screen");
    assert.equal(png.readUInt32BE(20), desk.h, "as high as the screen");
    await page.waitForFunction((n) => document.querySelector(`#gal [data-name="${n}"] img`)?.naturalWidth === 720,
      name, { timeout: WAIT_MS });
    await page.waitForFunction(() => /^GOT IT/.test(document.querySelector("#snap-st")?.textContent), null, { timeout: WAIT_MS });

    // The viewer shows the preview, at the screen's own size (it is under 2600 px).
    await page.click(`#gal [data-name="${name}"]`);
    await page.waitForFunction((w) => {
      const img = document.querySelector("#vw-img");
      return !img.hidden && img.naturalWidth === w;
    }, desk.w, { timeout: WAIT_MS });

    // DELETE asks once more, then the file goes to the trash and the gallery empties.
    await page.click("#vw-del");
    await page.click("#vw-del");
    const trashed = join(svc.root, "data/Trash/files", name);
    await until(() => existsSync(trashed) && pngs(folder).length === 0, "the file in the trash", WAIT_MS);
    await page.waitForFunction(() => document.querySelectorAll("#gal .tile").length === 0, null, { timeout: WAIT_MS });
    assert.ok(svc.logLines().every((l) => !l.startsWith("trash ")), "no trash failure logged");

    // A file copied in by hand (here: the trashed one, back under a new name) appears on the phone.
    copyFileSync(trashed, join(folder, "by hand.png"));
    await page.waitForFunction(() => document.querySelector('#gal [data-name="by hand.png"] img')?.naturalWidth === 720,
      null, { timeout: WAIT_MS });
    assert.deepEqual(errors, []);
  });
});
