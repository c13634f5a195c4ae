// Screenshots: SNAP, the gallery with its lazily fetched thumbnails, the viewer,
// saving, hiding and deleting, and the list pushed by the computer.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { openRemote, png } from "./harness.mjs";

const NAMES = ["Screenshot 2026-03-02 at 09.15.02.png", "Screenshot 2026-03-01 at 18.40.11.png", "diagram.jpg"];

describe("screenshots", () => {
  let r;
  before(async () => {
    r = await openRemote();
    await r.admit({ shots: { items: NAMES, hidden: 1 } });
  });
  after(() => r?.close());

  const tiles = () => r.page.$$eval("#gal .tile", (t) => t.map((x) => x.dataset.name));
  const loaded = (name) => r.page.waitForFunction((n) => {
    const img = document.querySelector(`#gal .tile[data-name="${CSS.escape(n)}"] img`);
    return img && img.complete && img.naturalWidth > 0;
  }, name);

  it("lists the shots and fetches thumbnails as they come into view", async () => {
    await r.tab("snap");
    assert.deepEqual(await r.take("list"), { t: "list" });
    assert.deepEqual(await tiles(), NAMES);
    assert.equal(await r.text("#shots-n"), "3 SCREENSHOTS · 1 HIDDEN");
    const asks = [await r.take("get"), await r.take("get"), await r.take("get")];
    for (const [i, ask] of asks.entries()) {
      assert.deepEqual(Object.keys(ask).sort(), ["kind", "name", "rid", "t"]);
      assert.equal(ask.kind, "thumb");
      assert.equal(ask.name, NAMES[i]);
    }
    assert.equal(new Set(asks.map((a) => a.rid)).size, 3);
    // One in two pieces (reassembled), one plain, one the computer could not make.
    await r.sendBlob(asks[0].rid, png(32, 20, [61, 255, 90], 500000), "image/jpeg");
    await r.sendBlob(asks[1].rid, png(32, 20, [255, 138, 26]), "image/jpeg");
    await r.sendBlob(asks[2].rid, null);
    await loaded(NAMES[0]);
    await loaded(NAMES[1]);
    await r.page.waitForFunction(() => document.querySelector("#gal .tile:last-child em").textContent === "NO PREVIEW");
  });

  it("updates live when the computer pushes a new list", async () => {
    const fresh = "Screenshot 2026-03-03 at 07.00.00.png";
    await r.send({ t: "shots", items: [fresh, ...NAMES], hidden: 1 });
    await r.page.waitForFunction((n) => document.querySelector("#gal .tile").dataset.name === n, fresh);
    assert.deepEqual(await tiles(), [fresh, ...NAMES]);
    const ask = await r.take("get");
    assert.equal(ask.name, fresh);
    await r.sendBlob(ask.rid, png(16, 10, [78, 240, 255]), "image/jpeg");
    await loaded(fresh);
    // Kept thumbnails are not fetched again.
    await r.send({ t: "shots", items: NAMES, hidden: 1 });
    await r.page.waitForFunction(() => document.querySelectorAll("#gal .tile").length === 3);
    await loaded(NAMES[0]);
    assert.equal(r.pending("get").length, 0);
  });

  it("asks for thumbnails in view only, three at a time", async () => {
    const many = Array.from({ length: 90 }, (_, i) => `shot-${String(i).padStart(2, "0")}.png`);
    await r.send({ t: "shots", items: many, hidden: 0 });
    const first = [await r.take("get"), await r.take("get"), await r.take("get")];
    assert.equal(r.pending("get").length, 0, "three at a time");
    // Tiles in view plus the observer's 200 px margin, from the top.
    const inView = await r.page.$eval("#v-snap", (v) => {
      const limit = v.getBoundingClientRect().bottom + 200;
      return [...v.querySelectorAll("#gal .tile")].filter((t) => t.getBoundingClientRect().top < limit).length;
    });
    assert.ok(inView >= 6 && inView < 30, `${inView} tiles in view`);
    const asked = [];
    for (const ask of first) {
      asked.push(ask.name);
      await r.sendBlob(ask.rid, png(16, 10, [26, 90, 36]), "image/jpeg");
    }
    while (asked.length < inView) {
      const ask = await r.take("get");
      asked.push(ask.name);
      await r.sendBlob(ask.rid, png(16, 10, [26, 90, 36]), "image/jpeg");
    }
    assert.deepEqual(asked, many.slice(0, inView));
    await loaded(many[inView - 1]);
    assert.equal(r.pending("get").length, 0, "nothing beyond the view");
    // Scrolling down asks for the ones that come into view.
    await r.page.$eval("#v-snap", (v) => { v.scrollTop = v.scrollHeight; });
    const later = await r.take("get");
    assert.ok(many.indexOf(later.name) >= 60, later.name);
    // Back to the short list: thumbnails dropped with the long one are asked for again.
    await r.send({ t: "shots", items: NAMES, hidden: 1 });
    await r.sendBlob(later.rid, null);
    const again = new Set();
    while (!NAMES.every((n) => again.has(n))) {
      const ask = await r.take("get");
      again.add(ask.name);
      await r.sendBlob(ask.rid, png(32, 20, [61, 255, 90]), "image/jpeg");
    }
    await loaded(NAMES[1]);
  });

  it("SNAP shows the file it got, or the computer's reason", async () => {
    await r.page.click("#snap");
    assert.deepEqual(await r.take("shot"), { t: "shot" });
    assert.equal(await r.page.isDisabled("#snap"), true);
    await r.send({ t: "shot", ok: false, error: "No file landed. Check the screenshot key" });
    await r.page.waitForFunction(() => document.getElementById("snap-st").classList.contains("err"));
    assert.equal(await r.text("#snap-st"), "No file landed. Check the screenshot key");
    assert.equal(await r.page.isDisabled("#snap"), false);
    await r.page.click("#snap");
    await r.take("shot");
    await r.send({ t: "shot", ok: true, files: ["Screenshot 2026-03-03 at 08.00.00.png"] });
    await r.page.waitForFunction(() => document.getElementById("snap-st").textContent.startsWith("GOT IT"));
    assert.equal(await r.text("#snap-st"), "GOT IT: Screenshot 2026-03-03 at 08.00.00.png");
  });

  it("opens a shot full screen, swipes to the next, saves the original", async () => {
    await r.page.click(`#gal .tile[data-name="${NAMES[0]}"]`);
    const view = await r.take("get");
    assert.deepEqual({ ...view, rid: 0 }, { t: "get", kind: "view", name: NAMES[0], rid: 0 });
    assert.equal(await r.text("#vw-pos"), "1/3");
    await r.sendBlob(view.rid, png(300, 200, [255, 210, 58], 900000), "image/jpeg"); // three pieces
    await r.page.waitForFunction(() => document.getElementById("vw-img").naturalWidth === 300);

    // Pinch to look closer: no other shot is asked for; a double tap goes back.
    const st = await r.touch.box("#vw-stage");
    await r.touch.start([{ x: st.cx - 30, y: st.cy }]);
    await r.touch.start([{ x: st.cx - 30, y: st.cy }, { x: st.cx + 30, y: st.cy }]);
    for (let d = 40; d <= 90; d += 10) await r.touch.move([{ x: st.cx - d, y: st.cy }, { x: st.cx + d, y: st.cy }]);
    await r.touch.end();
    await r.page.waitForFunction(() => window.quilloPage.viewerScale() > 2.5);
    for (let i = 0; i < 2; i++) {
      await r.touch.start([{ x: st.cx, y: st.cy }]);
      await r.touch.end();
    }
    await r.page.waitForFunction(() => window.quilloPage.viewerScale() === 1);
    assert.equal(await r.text("#vw-pos"), "1/3");
    assert.equal(r.pending("get").length, 0);

    // Swipe left: the next shot.
    await r.touch.start([{ x: st.cx + 100, y: st.cy }]);
    await r.touch.move([{ x: st.cx, y: st.cy }]);
    await r.touch.move([{ x: st.cx - 100, y: st.cy }]);
    await r.touch.end();
    const next = await r.take("get");
    assert.equal(next.kind, "view");
    assert.equal(next.name, NAMES[1]);
    assert.equal(await r.text("#vw-pos"), "2/3");
    await r.sendBlob(next.rid, null); // no preview: the thumbnail stays
    await r.page.waitForFunction(() => document.getElementById("vw-msg").textContent === "");

    // SAVE fetches the original and hands it to the share sheet when there is one...
    await r.page.evaluate(() => {
      navigator.canShare = (d) => !!(d && d.files);
      navigator.share = async (d) => { window.shared = { name: d.files[0].name, type: d.files[0].type, size: d.files[0].size }; };
    });
    await r.page.click("#vw-save");
    const orig = await r.take("get");
    assert.deepEqual({ ...orig, rid: 0 }, { t: "get", kind: "shot", name: NAMES[1], rid: 0 });
    const file = png(64, 40, [165, 150, 255]);
    await r.sendBlob(orig.rid, file, "image/png");
    const shared = await r.page.waitForFunction(() => window.shared).then((h) => h.jsonValue());
    assert.deepEqual(shared, { name: NAMES[1], type: "image/png", size: file.length });
    // ...and as a download where there is none.
    await r.page.evaluate(() => { delete navigator.share; delete navigator.canShare; });
    const download = r.page.waitForEvent("download");
    await r.page.click("#vw-save"); // the file is already here
    assert.equal((await download).suggestedFilename(), NAMES[1]);
    assert.equal(r.pending("get").length, 0);
  });

  it("hides, deletes and reveals", async () => {
    await r.page.click("#vw-hide");
    assert.deepEqual(await r.take("hide"), { t: "hide", name: NAMES[1] });
    await r.page.click("#vw-del");
    assert.equal(await r.text("#vw-del"), "SURE?");
    assert.equal(r.pending("del").length, 0);
    await r.page.click("#vw-del");
    assert.deepEqual(await r.take("del"), { t: "del", name: NAMES[1] });
    await r.send({ t: "deleted", name: NAMES[1], ok: false });
    await r.page.waitForFunction(() => document.getElementById("toast").textContent.startsWith("COULDN'T DELETE"));
    await r.page.click("#vw-del");
    await r.page.click("#vw-del");
    await r.take("del");
    await r.send({ t: "deleted", name: NAMES[1], ok: true });
    // Gone from the gallery; the viewer moves on to the neighbour.
    await r.page.waitForFunction(() => document.querySelectorAll("#gal .tile").length === 2);
    assert.equal(await r.text("#vw-name"), "diagram");
    await r.take("get"); // its preview
    await r.page.click("#vw-rev");
    assert.deepEqual(await r.take("reveal"), { t: "reveal" });
    await r.page.click("#vw-close");
    assert.equal(await r.page.isHidden("#viewer"), true);

    await r.page.click("#hideall");
    await r.page.click("#hideall");
    assert.deepEqual(await r.take("hideall"), { t: "hideall" });
    await r.send({ t: "shots", items: [], hidden: 3 });
    await r.page.waitForSelector("#gal-empty", { state: "visible" });
    assert.equal(await r.text("#shots-n"), "NO SCREENSHOTS · 3 HIDDEN");
    await r.page.click("#unhide");
    assert.deepEqual(await r.take("unhide"), { t: "unhide" });
    await r.page.click("#reveal");
    assert.deepEqual(await r.take("reveal"), { t: "reveal" });
    assert.deepEqual(r.errors, []);
  });
});
