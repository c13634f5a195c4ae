// Figures for the phone's remote page, in headless Chromium on the local relay:
//   1. the size of the page as the computer serves it (fonts inlined);
//   2. from opening the pairing address to a usable touchpad (the page admitted
//      and linked), with nothing cached and with the page cached, split into the
//      loader's share and the page's own;
//   3. from a touch move event to its sealed frame leaving the socket, and
//      whether every move gets exactly one frame.
//
//   node bench/web/page_bench.mjs [--runs N] [--moves N]
//
// The scripted computer answers "hello" at once (an allowed phone), so the
// figures are the page's and the link's own, not a person's.

import { openRemote, builtPage, remoteView } from "../../tests/web/harness.mjs";
import { launchPhoneBrowser } from "../../tests/js/browser.mjs";

const arg = (name, def) => {
  const i = process.argv.indexOf("--" + name);
  return i > 0 ? Number(process.argv[i + 1]) : def;
};
const RUNS = arg("runs", 10);
const MOVES = arg("moves", 300);

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const q = (p) => s[Math.min(s.length - 1, Math.floor(p * (s.length - 1)))];
  return { n: s.length, min: s[0], median: q(0.5), p95: q(0.95), max: s.at(-1) };
};
const fmt = (st, unit = "ms", d = 1) =>
  `median ${st.median.toFixed(d)} ${unit}, p95 ${st.p95.toFixed(d)}, min ${st.min.toFixed(d)}, max ${st.max.toFixed(d)} (n=${st.n})`;

// The computer admits every phone at once.
function autoAdmit(r) {
  r.mac.messages = {
    push({ id, msg }) {
      if (msg.t !== "hello") return;
      for (const m of [
        { t: "ready", app: r.served.ver },
        { t: "info", name: "bench", shotsDir: "~/Pictures", perms: { accessibility: true, docs: true, screen: true } },
        { t: "vol", v: 50, muted: false, dev: "out" },
        { t: "bri", v: 50, keys: false },
        { t: "shots", items: [], hidden: 0 },
      ]) r.mac.send(id, m);
    },
  };
}
// The remote page runs in the loader's frame, whose clock starts later: its
// times are turned into ms since the address was opened in the tab.
const sinceOpened = async (tab, inFrame) => {
  const [origin, at] = await remoteView(tab).evaluate(inFrame);
  return origin + at - (await tab.evaluate(() => performance.timeOrigin));
};
const linkedAt = async (tab) => {
  await remoteView(tab).waitForFunction(() => window.quilloPage && window.quilloPage.linkedAt(), null, { timeout: 15000 });
  return sinceOpened(tab, () => [performance.timeOrigin, window.quilloPage.linkedAt()]);
};
// When the remote page's own script started (the loader handed over), ms since the address was opened.
const startedAt = (tab) => sinceOpened(tab, () => [performance.timeOrigin, window.quilloPage.startedAt()]);

async function main() {
  const page = builtPage();
  console.log(`page: ${page.html.length} bytes inlined (${(page.html.length / 1024).toFixed(1)} KiB, limit 150 KiB), version ${page.ver}`);

  // -- opening the pairing address -------------------------------------------
  const r = await openRemote({ open: false });
  autoAdmit(r);
  await r.browser.close();
  const cold = [], warm = [], coldStart = [], warmStart = [];
  for (let i = 0; i < RUNS; i++) {
    const b = await launchPhoneBrowser(); // a fresh profile: nothing cached
    try {
      const tab = await b.newPage();
      await tab.goto(r.url);
      cold.push(await linkedAt(tab));
      coldStart.push(await startedAt(tab));
      // Opened again (the home-screen icon): loader, icons and page cached on the phone.
      await tab.goto("about:blank");
      await tab.goto(r.url);
      warm.push(await linkedAt(tab));
      warmStart.push(await startedAt(tab));
    } finally {
      await b.close();
    }
  }
  console.log(`pairing address -> usable touchpad, nothing cached: ${fmt(stats(cold))}`);
  console.log(`pairing address -> usable touchpad, page cached:     ${fmt(stats(warm))}`);
  console.log(`  of which the loader (address -> remote page running): nothing cached ${fmt(stats(coldStart))}`);
  console.log(`                                                         page cached    ${fmt(stats(warmStart))}`);
  console.log(`  and the remote page itself (running -> linked): nothing cached ${fmt(stats(cold.map((c, i) => c - coldStart[i])))}`);
  console.log(`                                                  page cached    ${fmt(stats(warm.map((w, i) => w - warmStart[i])))}`);
  await r.mac.close();
  await r.relay.stop();

  // -- touch move -> sealed frame on the socket ------------------------------
  const t = await openRemote({ open: false });
  autoAdmit(t);
  // Installed in every frame: the remote page seals in its frame, the loader sends on the socket.
  // Times are absolute (time origin + now) because the two frames' clocks start apart.
  await t.top.addInitScript(() => {
    const log = (window.__bench = { enc: [], sent: [], moves: [] });
    const encrypt = SubtleCrypto.prototype.encrypt;
    SubtleCrypto.prototype.encrypt = function (alg, key, data) {
      const b = new Uint8Array(data.buffer || data, data.byteOffset || 0, data.byteLength);
      let kind = "?";
      try { kind = JSON.parse(new TextDecoder().decode(b.subarray(1))).t; } catch {}
      log.enc.push(kind);
      return encrypt.call(this, alg, key, data);
    };
    const send = WebSocket.prototype.send;
    WebSocket.prototype.send = function (data) {
      if (typeof data !== "string") log.sent.push({ at: performance.timeOrigin + performance.now(), buffered: this.bufferedAmount });
      return send.call(this, data);
    };
  });
  await t.top.goto(t.url);
  await linkedAt(t.top);
  await t.top.evaluate(() => { window.__bench.sent.length = 0; });
  await t.page.evaluate(() => {
    const log = window.__bench;
    log.enc.length = 0;
    const o = performance.timeOrigin;
    document.getElementById("pad").addEventListener("touchmove", (e) => log.moves.push({ ev: o + e.timeStamp, handler: o + performance.now() }), { capture: true, passive: false });
  });
  const pad = await t.touch.box("#pad");
  await t.touch.start([{ x: pad.x + 20, y: pad.y + 20 }]);
  for (let i = 1; i <= MOVES; i++) {
    const k = i % 200;
    await t.touch.move([{ x: pad.x + 20 + k * 1.5, y: pad.y + 20 + (i % 100) }]);
  }
  await t.touch.end();
  await t.page.waitForFunction((n) => window.__bench.enc.filter((k) => k === "m").length >= n - 10, MOVES, { timeout: 15000 });
  await t.page.waitForTimeout(200); // the last frames
  const { enc, moves } = await t.page.evaluate(() => window.__bench);
  const { sent } = await t.top.evaluate(() => window.__bench);
  // Frames leave in sealing order; pick the move frames out by what was sealed.
  const mSent = sent.filter((_, i) => enc[i] === "m");
  const lat = [], handlerLat = [];
  // Moves inside the tap slop send nothing; from the one that crosses it on, one frame each.
  const sending = moves.slice(moves.length - mSent.length);
  sending.forEach((m, i) => {
    lat.push(mSent[i].at - m.ev);
    handlerLat.push(mSent[i].at - m.handler);
  });
  console.log(`touch moves: ${moves.length} events, ${mSent.length} "m" frames (${moves.length - mSent.length} inside the tap slop), max socket buffer ${Math.max(...sent.map((s) => s.buffered))} bytes`);
  console.log(`touch move event -> sealed frame sent: ${fmt(stats(lat), "ms", 2)}`);
  console.log(`touch handler start -> sealed frame sent: ${fmt(stats(handlerLat), "ms", 2)}`);
  await t.close();

  // The browser's own share: how long after its time stamp a touch move reaches
  // an empty handler on a bare page (Chromium delivers moves aligned to frames).
  const bare = await openRemote({ open: false });
  await bare.top.goto(bare.relay.url + "/bare");
  await bare.top.setContent(`<div id="p" style="position:fixed;inset:0;touch-action:none"></div><script>
    window.gaps = [];
    document.getElementById("p").addEventListener("touchmove", (e) => { e.preventDefault(); gaps.push(performance.now() - e.timeStamp); }, { passive: false });
  </script>`);
  await bare.touch.start([{ x: 50, y: 50 }]);
  for (let i = 1; i <= 100; i++) await bare.touch.move([{ x: 50 + i, y: 50 + (i % 50) }]);
  await bare.touch.end();
  console.log(`baseline, touch move time stamp -> empty handler on a bare page: ${fmt(stats(await bare.top.evaluate(() => gaps)), "ms", 2)}`);
  await bare.close();
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
