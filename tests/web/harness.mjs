// The phone's remote page in headless Chromium against a scripted computer on
// the local relay: the page arrives through the relay's loader exactly as on a
// phone (pairing address -> loader -> sealed "get" -> blob -> the page).
//
//   const r = await openRemote();          // relay, computer, browser, page
//   const hello = await r.take("hello");   // exact JSON the page sent
//   await r.admit();                       // "ready", "info", "vol", "bri", "shots"
//   await r.touch.tap(x, y);
//   await r.close();

import { createHash } from "node:crypto";
import { mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { deflateSync } from "node:zlib";
import { startRelay, REPO } from "../js/relay-harness.mjs";
import { ScriptedComputer } from "../js/sealed.mjs";
import { launchPhoneBrowser, PHONE } from "../js/browser.mjs";

export const ARTIFACTS = join(REPO, "tests/web/artifacts");
const WAIT_MS = 8000;

/** The page as the computer serves it: fonts inlined as data URLs, version = 12 hex digits of SHA-256. */
export function builtPage(transform = (html) => html) {
  let html = readFileSync(join(REPO, "resources/web/index.html"), "utf8");
  for (const name of ["p2.woff2", "vt323.woff2"]) {
    const font = readFileSync(join(REPO, "resources/web/fonts", name)).toString("base64");
    html = html.split(`url(fonts/${name})`).join(`url(data:font/woff2;base64,${font})`);
  }
  html = transform(html);
  const data = Buffer.from(html, "utf8");
  return { html: data, ver: createHash("sha256").update(data).digest("hex").slice(0, 12) };
}

/** Everything the page sends, kept in order; take() removes the first match and leaves the rest. */
class Received {
  items = [];
  waiters = new Set();

  push(item) {
    this.items.push(item);
    for (const w of [...this.waiters]) w();
  }

  take(match, ms = WAIT_MS) {
    return new Promise((resolve, reject) => {
      const look = () => {
        const i = this.items.findIndex(match);
        if (i < 0) return false;
        const [item] = this.items.splice(i, 1);
        clearTimeout(timer);
        this.waiters.delete(look);
        resolve(item);
        return true;
      };
      const timer = setTimeout(() => {
        this.waiters.delete(look);
        reject(new Error(`nothing matching within ${ms} ms; got: ${JSON.stringify(this.items.map((x) => x.msg)).slice(0, 600)}`));
      }, ms);
      if (!look()) this.waiters.add(look);
    });
  }

  drop(match) {
    this.items = this.items.filter((x) => !match(x));
  }
}

const byType = (t, extra = () => true) => (x) => x.msg.t === t && extra(x.msg);

/**
 * Starts a relay, a scripted computer serving the built page, and a phone browser
 * at the pairing address.
 * @param {{device?: object, page?: {html, ver}, open?: boolean}} [options]
 */
export async function openRemote({ device = PHONE, page = builtPage(), open = true, routeSockets = false } = {}) {
  const relay = await startRelay();
  const mac = await ScriptedComputer.connect(relay.wsUrl, { page });
  const got = new Received();
  mac.messages = got; // replaces the dropping inbox: tests pick messages out of order
  const browser = await launchPhoneBrowser({ device });
  const tab = await browser.newPage();
  const errors = [];
  tab.on("pageerror", (e) => errors.push(String(e)));
  tab.on("console", (m) => { if (m.type() === "error") errors.push(m.text()); });
  // Routed sockets pass everything through and let a test cut the page's link.
  const sockets = [];
  if (routeSockets) {
    await tab.routeWebSocket(/\/ws\/phone/, (ws) => {
      ws.connectToServer();
      sockets.push(ws);
    });
  }
  const cdp = await tab.context().newCDPSession(tab);
  await cdp.send("Emulation.setTouchEmulationEnabled", { enabled: true, maxTouchPoints: 5 });

  const r = {
    relay, mac, browser, page: remoteView(tab), top: tab, cdp, errors, got, phone: 0,
    url: `${relay.url}/?r=${mac.room}#k=${mac.pairingKey}`,
    served: page,

    /** The next message of type t (others stay queued), as {t, ...}. */
    async take(t, extra, ms) {
      const { id, msg } = await got.take(byType(t, extra), ms);
      r.phone = id;
      return msg;
    },
    /** Forgets queued messages of type t (pings by default). */
    drop(t = "ping") { got.drop(byType(t)); },
    pending(t) { return got.items.filter(byType(t)).map((x) => x.msg); },
    send(msg) { return r.mac.send(r.phone, msg); },
    sendBlob(rid, data, mime, extra) { return r.mac.sendBlob(r.phone, rid, data, mime, extra); },
    /** Closes the page's newest socket from the network side. */
    cut(code = 1001) { return sockets.at(-1).close({ code, reason: "cut by the test" }); },
    /** A computer for the same room; the old one leaves first unless `keep`. */
    async computer({ pairingKey = r.mac.pairingKey, keep = false } = {}) {
      const old = r.mac;
      if (!keep) await old.close();
      const next = await ScriptedComputer.connect(relay.wsUrl, { room: old.room, credential: old.credential, pairingKey, page, messages: got });
      r.mac = next;
      return next;
    },

    /** Answers the page's "hello" the way an allowed phone is greeted (`took`: the test took the hello already). */
    async admit({ info = {}, vol = {}, bri = {}, shots = {}, took = false, sid } = {}) {
      const hello = took ? null : await r.take("hello");
      await r.send({ t: "ready", app: page.ver, ...(sid ? { sid } : {}) });
      await r.send({ t: "info", name: "testbox", shotsDir: "~/Pictures/Screenshots", perms: { accessibility: true, docs: true, screen: true }, ...info });
      await r.send({ t: "vol", v: 40, muted: false, dev: "Null Output", ...vol });
      await r.send({ t: "bri", v: 50, keys: false, ...bri });
      await r.send({ t: "shots", items: [], hidden: 0, ...shots });
      await r.state("linked");
      return hello;
    },
    /** Waits until the page shows the given state (body[data-state]). */
    state(s, ms = WAIT_MS) {
      return r.page.waitForFunction((want) => document.body && document.body.dataset.state === want, s, { timeout: ms });
    },
    /** The state card's texts. */
    card() {
      return r.page.evaluate(() => ({
        title: document.getElementById("st-t")?.textContent,
        text: document.getElementById("st-x")?.textContent,
        code: document.getElementById("st-code")?.hidden ? "" : document.getElementById("st-code")?.textContent,
        buttons: [...document.querySelectorAll("#st-b button")].map((b) => b.textContent),
      }));
    },
    text(sel) { return r.page.locator(sel).innerText(); },
    // A plain click event: hit tests across the frame's edge under device emulation can miss.
    tab(name) { return r.page.locator(`#tabs [data-v="${name}"]`).dispatchEvent("click"); },
    async shot(name) {
      mkdirSync(ARTIFACTS, { recursive: true });
      await tab.screenshot({ path: join(ARTIFACTS, name + ".png") });
    },
    async close() {
      await browser.close();
      await r.mac.close().catch(() => {});
      await relay.stop();
    },
  };
  r.touch = touchpad(r);
  if (open) await tab.goto(r.url);
  return r;
}

// What a page method does inside the document: these go to the remote page in
// the loader's sandboxed frame; everything else (URL, reload, keyboard,
// screenshots, events) stays with the tab.
const IN_DOCUMENT = new Set(["$", "$$", "$eval", "$$eval", "evaluate", "evaluateHandle", "waitForFunction", "waitForSelector",
  "textContent", "innerText", "innerHTML", "getAttribute", "isVisible", "isHidden", "isEnabled", "isDisabled", "isChecked",
  "click", "dblclick", "tap", "fill", "type", "press", "check", "uncheck", "focus", "hover", "selectOption", "inputValue",
  "setInputFiles", "dispatchEvent", "title", "content"]);
const LOCATORS = new Set(["locator", "getByText", "getByRole", "getByLabel", "getByTestId"]);
const GONE = /detached|destroyed|navigat/i;

/** The tab, with document-level calls made in the remote page's frame (waiting for it, and across reloads). */
export function remoteView(tab) {
  const frame = async (deadline) => {
    for (;;) {
      const f = tab.frames().find((x) => x.parentFrame() === tab.mainFrame() && !x.isDetached());
      if (f) return f;
      if (Date.now() > deadline) throw new Error("the remote page's frame did not appear");
      await new Promise((resolve) => setTimeout(resolve, 25));
    }
  };
  return new Proxy(tab, {
    get(target, name) {
      if (LOCATORS.has(name)) return (...a) => target.frameLocator("#remote")[name](...a);
      if (!IN_DOCUMENT.has(name)) {
        const v = target[name];
        return typeof v === "function" ? v.bind(target) : v;
      }
      if (name === "click") {
        // Playwright's check that nothing covers the target can misjudge across the frame's
        // edge on a busy machine; after a while the click goes to the same point regardless.
        return async (sel, opts = {}) => {
          const f = await frame(Date.now() + 30000);
          try {
            return await f.click(sel, { timeout: 5000, ...opts });
          } catch (err) {
            if (!/intercepts|Timeout/.test(String(err?.message))) throw err;
            return f.click(sel, { ...opts, force: true });
          }
        };
      }
      return async (...a) => {
        const deadline = Date.now() + 30000;
        for (;;) {
          try {
            return await (await frame(deadline))[name](...a);
          } catch (err) {
            // The loader replaced the frame (a reload or an update): ask the new one.
            if (!GONE.test(String(err?.message)) || Date.now() > deadline) throw err;
          }
        }
      };
    },
  });
}

/**
 * Touches through the DevTools protocol (page.touchscreen only taps). Points are
 * {x, y} in CSS pixels; `at` is the event time in ms from the gesture's start, so
 * the page sees exact timings whatever the machine's speed.
 */
function touchpad(r) {
  let t0 = 0;
  const ev = (type, points, at) => r.cdp.send("Input.dispatchTouchEvent", {
    type,
    touchPoints: points.map((p, i) => ({ x: p.x, y: p.y, id: p.id ?? i })),
    ...(at === undefined ? {} : { timestamp: t0 + at / 1000 }),
  });
  return {
    begin() { t0 = Date.now() / 1000; },
    start: (points, at) => ev("touchStart", points, at),
    move: (points, at) => ev("touchMove", points, at),
    end: (at) => ev("touchEnd", [], at),
    /** The pad's box: {x, y, width, height, cx, cy}. */
    async box(sel = "#pad") {
      const b = await r.page.locator(sel).boundingBox();
      return { ...b, cx: b.x + b.width / 2, cy: b.y + b.height / 2 };
    },
  };
}

// A w x h PNG of one colour; `pad` bytes after its end make it as big as a test needs
// (image decoders stop at IEND).
export function png(w, h, [r, g, b], pad = 0) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const x of buf) c = crcTable[(c ^ x) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const out = Buffer.alloc(12 + data.length);
    out.writeUInt32BE(data.length, 0);
    out.write(type, 4, "latin1");
    data.copy(out, 8);
    out.writeUInt32BE(crc(out.subarray(4, 8 + data.length)), 8 + data.length);
    return out;
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);
  const row = Buffer.concat([Buffer.from([0]), Buffer.from(Array.from({ length: w }, () => [r, g, b]).flat())]);
  const raw = Buffer.concat(Array.from({ length: h }, () => row));
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk("IHDR", ihdr), chunk("IDAT", deflateSync(raw)),
    chunk("IEND", Buffer.alloc(0)), Buffer.alloc(pad)]);
}
