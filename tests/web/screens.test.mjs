// Every main screen at phone sizes, saved as PNGs in tests/web/artifacts/ for a
// person to look at, and checked for what a person would notice at once: content
// wider than the screen, controls cut off or too small to touch, console errors.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { openRemote, png } from "./harness.mjs";
import { PHONE } from "../js/browser.mjs";

const SIZES = [
  ["390x844", PHONE],
  ["320x568", { ...PHONE, viewport: { width: 320, height: 568 }, deviceScaleFactor: 2 }],
  ["844x390", { ...PHONE, viewport: { width: 844, height: 390 } }],
];
const SHOTS = ["Screenshot 2026-03-02 at 09.15.02.png", "Screenshot 2026-03-01 at 18.40.11.png", "Screenshot 2026-02-27 at 22.03.51.png", "whiteboard.jpg"];
const COLOURS = [[61, 255, 90], [255, 138, 26], [78, 240, 255], [165, 150, 255]];

// What sticks out of the screen or its own box, as readable strings.
function overflow(page) {
  return page.evaluate(() => {
    const out = [];
    const W = innerWidth;
    if (document.documentElement.scrollWidth > W) out.push("page " + document.documentElement.scrollWidth + " > " + W);
    for (const el of document.querySelectorAll("button, input, .sl, .view, header, nav, .kv span, .rd span")) {
      const r = el.getBoundingClientRect();
      if (!el.getClientRects().length || getComputedStyle(el).visibility === "hidden") continue;
      if (el.matches("button, input, .sl") && !el.closest(".view:not(.on), [hidden]") && r.height < 40) out.push((el.id || el.className) + " only " + Math.round(r.height) + " px high");
      if (r.right > W + 0.5 || r.left < -0.5) out.push((el.id || el.textContent.trim().slice(0, 20)) + " outside the screen");
      if (el.matches(".view") && el.scrollWidth > el.clientWidth + 1) out.push(el.id + " scrolls sideways");
      if (el.matches("button") && el.scrollWidth > el.clientWidth + 1) out.push("button " + el.textContent.trim() + " cut off");
    }
    return out;
  });
}

describe("screens", () => {
  for (const [size, device] of SIZES) {
    it(`main screens at ${size}`, async () => {
      const r = await openRemote({ device });
      try {
        await r.take("hello");
        await r.send({ t: "approve", code: "4821" });
        await r.state("approve");
        await r.page.evaluate(() => document.fonts.ready);
        await r.shot(`${size}-approve`);
        await r.admit({ took: true, vol: { v: 64 }, bri: { v: 81, keys: true }, shots: { items: SHOTS, hidden: 2 } });
        await r.page.evaluate(() => document.fonts.ready);
        assert.deepEqual(await overflow(r.page), []);
        await r.shot(`${size}-pad`);

        await r.tab("keys");
        await r.page.click('[data-mod="ctrl"]');
        await r.page.click('[data-mod="shift"]');
        await r.page.click('[data-mod="shift"]');
        assert.deepEqual(await overflow(r.page), []);
        await r.shot(`${size}-keys`);

        await r.tab("deck");
        await r.take("app");
        await r.send({ t: "app", app: "Firefox", mode: "youtube", label: "YouTube" });
        await r.send({ t: "lvl", v: 0.42 });
        await r.send({ t: "zoom", on: false, ok: false });
        await r.page.waitForFunction(() => document.getElementById("vol-lv").textContent === "LIVE 042");
        assert.deepEqual(await overflow(r.page), []);
        await r.shot(`${size}-deck`);

        await r.tab("snap");
        for (let i = 0; i < SHOTS.length; i++) {
          const ask = await r.take("get");
          await r.sendBlob(ask.rid, png(64, 40, COLOURS[SHOTS.indexOf(ask.name)]), "image/jpeg");
        }
        await r.page.waitForFunction(() => document.querySelectorAll("#gal img").length === 4);
        assert.deepEqual(await overflow(r.page), []);
        await r.shot(`${size}-snap`);

        await r.page.click("#gal .tile");
        const view = await r.take("get");
        await r.sendBlob(view.rid, png(480, 300, [61, 255, 90]), "image/jpeg");
        await r.page.waitForFunction(() => document.getElementById("vw-img").naturalWidth === 480);
        assert.deepEqual(await overflow(r.page), []);
        await r.shot(`${size}-viewer`);
        await r.page.click("#vw-close");

        await r.tab("sys");
        await r.send({ t: "info", name: "studio-workstation", shotsDir: "~/Pictures/Screenshots", perms: { accessibility: false, docs: true, screen: true } });
        await r.page.waitForSelector("#warn", { state: "visible" });
        assert.deepEqual(await overflow(r.page), []);
        await r.shot(`${size}-sys`);

        await r.mac.close();
        await r.state("offline");
        await r.shot(`${size}-offline`);
        assert.deepEqual(r.errors, []);
      } finally {
        await r.close();
      }
    });
  }
});
