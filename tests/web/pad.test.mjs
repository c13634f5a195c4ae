// The touchpad: what each gesture sends, exactly, with the page's own timing.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { openRemote } from "./harness.mjs";

describe("touchpad", () => {
  let r, pad, T;
  before(async () => {
    r = await openRemote();
    await r.admit();
    pad = await r.touch.box("#pad");
    T = r.touch;
  });
  after(() => r?.close());

  async function takeAll(t, n) {
    const out = [];
    for (let i = 0; i < n; i++) out.push(await r.take(t));
    return out;
  }

  it("sends one m per touch move, stamped with the move's time, with an acceleration curve", async () => {
    const { cx, cy } = pad;
    // Slow: 2.5 px every 40 ms. The first 7.5 px cross the tap slop and go out together.
    T.begin();
    await T.start([{ x: cx, y: cy }], 0);
    for (let i = 1; i <= 10; i++) await T.move([{ x: cx + 2.5 * i, y: cy }], 40 * i);
    await T.end(440);
    const slow = await takeAll("m", 8);
    assert.deepEqual(Object.keys(slow[0]), ["t", "x", "y", "ts"]);
    assert.ok(slow.every((m) => m.y === 0));
    const near = (a, b) => Math.abs(a - b) <= 0.02;
    assert.ok(near(slow[0].x, 7.5 * 1.25), JSON.stringify(slow)); // the slow gain is 1.25
    assert.ok(slow.slice(1).every((m) => near(m.x, 2.5 * 1.25)), JSON.stringify(slow));
    const gaps = slow.slice(1).map((m, i) => Math.round(m.ts - slow[i].ts));
    assert.deepEqual(gaps, [40, 40, 40, 40, 40, 40, 40]);

    // Fast: 24 px every 8 ms (3 px/ms) gets the top gain, over 4 times the slow one.
    T.begin();
    await T.start([{ x: cx - 100, y: cy }], 0);
    for (let i = 1; i <= 6; i++) await T.move([{ x: cx - 100 + 24 * i, y: cy + 24 * i }], 8 * i);
    await T.end(60);
    const fast = await takeAll("m", 6);
    const last = fast.at(-1);
    assert.ok(last.x / 24 > 4 * 1.25 * 0.95, JSON.stringify(fast));
    assert.equal(last.x, last.y);
    assert.equal(r.pending("c").length, 0, "a move is not a click");
  });

  it("taps: one finger clicks left, two fingers click right", async () => {
    const { cx, cy } = pad;
    T.begin();
    await T.start([{ x: cx, y: cy }], 0);
    await T.move([{ x: cx + 2, y: cy + 1 }], 40); // inside the slop: still a tap, no motion
    await T.end(90);
    assert.deepEqual(await r.take("c"), { t: "c", b: "left" });

    T.begin();
    await T.start([{ x: cx - 30, y: cy }], 0);
    await T.start([{ x: cx - 30, y: cy }, { x: cx + 30, y: cy }], 30);
    await T.end(120);
    assert.deepEqual(await r.take("c"), { t: "c", b: "right" });
    assert.equal(r.pending("m").length + r.pending("s").length, 0);
  });

  it("tap, hold, then drag: button down, moves, button up, in that order", async () => {
    const { cx, cy } = pad;
    T.begin();
    await T.start([{ x: cx, y: cy }], 0);
    assert.deepEqual(await r.take("bd"), { t: "bd", b: "left" }); // after the hold, before any move
    assert.match(await r.text("#pad-tag"), /DRAG/);
    for (let i = 1; i <= 4; i++) await T.move([{ x: cx + 10 * i, y: cy }], 600 + 16 * i);
    await T.end(700);
    const order = [];
    for (let i = 0; i < 5; i++) {
      const { msg } = await r.got.take((x) => ["m", "bu"].includes(x.msg.t));
      order.push(msg.t);
    }
    assert.deepEqual(order, ["m", "m", "m", "m", "bu"]);
    assert.equal(await r.text("#pad-tag"), "");
  });

  it("two-finger scroll goes the natural way, with momentum after a flick", async () => {
    const { cx, cy } = pad;
    T.begin();
    const two = (dy) => [{ x: cx - 40, y: cy + dy }, { x: cx + 40, y: cy + dy }];
    await T.start([two(0)[0]], 0);
    await T.start(two(0), 10);
    for (let i = 1; i <= 8; i++) await T.move(two(-20 * i), 10 + 10 * i);
    await T.end(95);
    // Fingers moving up move the content up: negative y, as a trackpad with natural scrolling.
    const gesture = await takeAll("s", 8);
    assert.ok(gesture.every((s) => s.y < 0 && s.x === 0 && typeof s.ts === "number"), JSON.stringify(gesture));
    // The first 10 px decide it is a scroll; from then on one "s" per move.
    const momentum = await takeAll("s", 5);
    assert.ok(momentum.every((s) => s.y < 0 && s.x === 0), JSON.stringify(momentum));
    // Slower and slower: speed is the step over its frame's time (frames come irregularly).
    const speed = (i) => Math.abs(momentum[i].y) / Math.min(40, momentum[i].ts - momentum[i - 1].ts);
    assert.ok(speed(4) < speed(1), "momentum slows down: " + JSON.stringify(momentum));
    // A new touch stops it at once.
    await T.start([{ x: cx, y: cy }]);
    assert.equal(await r.page.evaluate(() => window.quilloPage.momentum()), false);
    await T.end();
    await r.take("c");
    r.drop("s");
  });

  it("pinching zooms in and out", async () => {
    const { cx, cy } = pad;
    r.drop("s");
    const pinch = async (from, to) => {
      T.begin();
      await T.start([{ x: cx - from, y: cy }], 0);
      await T.start([{ x: cx - from, y: cy }, { x: cx + from, y: cy }], 10);
      for (let i = 1; i <= 6; i++) {
        const d = from + ((to - from) * i) / 6;
        await T.move([{ x: cx - d, y: cy }, { x: cx + d, y: cy }], 10 + 16 * i);
      }
      await T.end(130);
    };
    // One step per 1.35 times the distance: 80 px -> 200 px is two steps in.
    await pinch(40, 100);
    assert.deepEqual([await r.take("zoom"), await r.take("zoom")], [{ t: "zoom", a: "in" }, { t: "zoom", a: "in" }]);
    await pinch(100, 40);
    assert.deepEqual([await r.take("zoom"), await r.take("zoom")], [{ t: "zoom", a: "out" }, { t: "zoom", a: "out" }]);
    assert.equal(r.pending("s").length, 0, "a pinch does not scroll");
    r.drop("zoom");
  });

  it("the button strip presses and releases like a mouse button", async () => {
    for (const [sel, b] of [["#btn-l", "left"], ["#btn-r", "right"]]) {
      const box = await T.box(sel);
      await T.start([{ x: box.cx, y: box.cy }]);
      assert.deepEqual(await r.take("bd"), { t: "bd", b });
      await T.end();
      assert.deepEqual(await r.take("bu"), { t: "bu", b });
    }
  });

  it("merges moves behind a full socket instead of queueing them", async () => {
    // The loader's socket reports a full send buffer: moves must wait and merge, none are lost.
    await r.top.evaluate(() => {
      const d = Object.getOwnPropertyDescriptor(WebSocket.prototype, "bufferedAmount");
      window.__full = true;
      Object.defineProperty(WebSocket.prototype, "bufferedAmount", { configurable: true, get() { return window.__full ? 1 << 20 : d.get.call(this); } });
    });
    // The page learns of the full buffer from the loader (after the button's message went out,
    // or before: then that waits too); the moves behind it merge.
    await r.page.locator("#btn-l").dispatchEvent("pointerdown", { pointerId: 9, button: 0 });
    await r.page.waitForFunction(() => window.quilloPage.buffered() > 0);
    const { cx, cy } = pad;
    T.begin();
    await T.start([{ x: cx, y: cy }], 0);
    for (let i = 1; i <= 20; i++) await T.move([{ x: cx + 10 * i, y: cy }], 16 * i);
    await T.end(340);
    // Twenty moves wait as one (two if a ping got queued between them: order is kept).
    const queued = (await r.page.evaluate(() => window.quilloPage.queued())).map((m) => m.t);
    assert.ok(queued.includes("m"), JSON.stringify(queued));
    assert.ok(queued.every((t, i) => !(t === "m" && queued[i + 1] === "m")), JSON.stringify(queued));
    assert.ok(queued.filter((t) => t === "m").length <= 1 + queued.filter((t) => t === "ping").length);
    const n = queued.filter((t) => t === "m").length;
    await r.top.evaluate(() => { window.__full = false; });
    assert.deepEqual(await r.take("bd"), { t: "bd", b: "left" });
    const merged = [];
    for (let i = 0; i < n; i++) merged.push(await r.take("m"));
    assert.ok(merged.every((m) => m.y === 0));
    const x = merged.reduce((a, m) => a + m.x, 0);
    assert.ok(x >= 200 * 1.25, JSON.stringify(merged)); // all 200 px of finger travel
    await r.page.locator("#btn-l").dispatchEvent("pointerup", { pointerId: 9 });
    await r.take("bu");
    assert.equal(r.pending("m").length, 0);
    assert.deepEqual(r.errors, []);
  });
});

describe("touchpad with a mouse (desktop Chromium)", () => {
  it("clicks, drags to move and scrolls with the wheel", async () => {
    const r = await openRemote({ device: { viewport: { width: 1280, height: 800 } } });
    try {
      await r.admit();
      await r.shot("desktop-pad");
      const pad = await r.touch.box("#pad");
      await r.page.mouse.click(pad.cx, pad.cy);
      assert.deepEqual(await r.take("c"), { t: "c", b: "left" });
      await r.page.mouse.click(pad.cx, pad.cy, { button: "right" });
      assert.deepEqual(await r.take("c"), { t: "c", b: "right" });
      await r.page.mouse.move(pad.cx, pad.cy);
      await r.page.mouse.down();
      for (let i = 1; i <= 5; i++) await r.page.mouse.move(pad.cx + 10 * i, pad.cy);
      await r.page.mouse.up();
      const m = await r.take("m");
      assert.ok(m.x > 0 && m.y === 0 && typeof m.ts === "number", JSON.stringify(m));
      r.drop("m");
      assert.equal(r.pending("c").length, 0, "a drag is not a click");
      await r.page.mouse.wheel(0, 120); // the wheel turned towards the user: content goes up
      const s = await r.take("s");
      assert.deepEqual({ ...s, ts: 0 }, { t: "s", x: 0, y: -120, ts: 0 });
      assert.deepEqual(r.errors, []);
    } finally {
      await r.close();
    }
  });
});
