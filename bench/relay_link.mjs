// The computer's relay link through the local relay worker, against the relay's own figures:
//
//   node bench/relay_link.mjs [--probe PATH] [--rounds N] [--pieces N] [--trips N] [--idle SECONDS]
//   bench/relay_link.sh       (builds an optimised relay_probe first, then runs this)
//
// (a) baseline: a bare Node `ws` computer (bench/relay_link_raw.mjs, its own process) that sends
//     pre-made frames and echoes frames as they are, with no sealing: the relay and sockets alone;
// (b) service: tests/tools/relay_probe, the link code itself (sealing, opening, queueing,
//     Beast socket), as the service runs it.
// Both rooms live in one workerd; a scripted phone (Node `ws`) measures both the same way:
//   - throughput: it asks for N pieces of 409,600 bytes (409,613 on the wire) and times the last
//     one's arrival (MB = 10^6 bytes of payload);
//   - round trip: one small frame (a sealed pointer move) out and back, one in flight.
// Rounds alternate (a) and (b) so that noise hurts both alike. Then the idle cost: a fresh probe
// with the link up and nothing happening, CPU time and resident memory over --idle seconds.
import { execFileSync, spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { parseArgs } from "node:util";
import WebSocket from "ws";

import { startRelay } from "../tests/js/relay-harness.mjs";
import { CREDENTIAL_LENGTH, ROOM_LENGTH, deriveKey, encodeMessage, joinToken, open, randomToken, seal } from "../tests/js/sealed.mjs";
import { Probe, probePath } from "../tests/integration/relay_probe.mjs";

const { values: args } = parseArgs({
  options: {
    probe: { type: "string" },
    rounds: { type: "string", default: "5" },
    pieces: { type: "string", default: "100" },
    trips: { type: "string", default: "500" },
    idle: { type: "string", default: "60" },
  },
});
const ROUNDS = Number(args.rounds);
const PIECES = Number(args.pieces);
const TRIPS = Number(args.trips);
const IDLE_S = Number(args.idle);
const PIECE = 409600;
const FRAME = PIECE + 29;
const WARMUP = 50;
const HERE = dirname(fileURLToPath(import.meta.url));

// -- sockets ----------------------------------------------------------------------------------

function connect(url) {
  return new Promise((resolve, reject) => {
    // No compression: sealed frames do not compress, and the link does not offer it either.
    const ws = new WebSocket(url, { maxPayload: 64 * 1024 * 1024, perMessageDeflate: false });
    const queue = [];
    const waiters = [];
    ws.on("message", (data, isBinary) => {
      const item = isBinary ? data : JSON.parse(data.toString());
      if (waiters.length) waiters.shift()(item);
      else queue.push(item);
    });
    ws.next = () => (queue.length ? Promise.resolve(queue.shift()) : new Promise((r) => waiters.push(r)));
    ws.once("open", () => resolve(ws));
    ws.once("error", reject);
  });
}

async function nextText(ws, match) {
  for (;;) {
    const m = await ws.next();
    if (!Buffer.isBuffer(m) && match(m)) return m;
  }
}

async function nextBinary(ws) {
  for (;;) {
    const m = await ws.next();
    if (Buffer.isBuffer(m)) return m;
  }
}

// Joins with the pairing key's token (a room whose computer states no verifier lets it in anyway).
async function phone(relay, room, pairingKey = randomToken(22)) {
  const ws = await connect(`${relay.wsUrl}/ws/phone?r=${room}`);
  const joined = nextText(ws, (m) => m.t === "_id");
  ws.send(JSON.stringify({ t: "_join", token: await joinToken(pairingKey) }));
  const { id } = await joined;
  return { ws, id };
}

// (a) a computer that only forwards (bench/relay_link_raw.mjs, a process of its own).
async function baseline(relay) {
  const room = randomToken(ROOM_LENGTH);
  const args = [relay.wsUrl, room, randomToken(CREDENTIAL_LENGTH), String(PIECES), String(FRAME)];
  const child = spawn(process.execPath, [join(HERE, "relay_link_raw.mjs"), ...args], { stdio: ["pipe", "pipe", "inherit"] });
  const exited = new Promise((done) => child.once("exit", done));
  await new Promise((resolve, reject) => {
    child.stdout.setEncoding("utf8").once("data", resolve);
    child.once("exit", (code) => reject(new Error(`baseline computer exited with ${code}`)));
  });
  const p = await phone(relay, room);
  return {
    name: "(a) relay baseline",
    phone: p,
    go: async () => Buffer.from([p.id, 0x47]),
    small: ((k) => async () => seal(await k, p.id, encodeMessage({ t: "m", x: 3, y: -2 })))(deriveKey(randomToken(22))),
    close: async () => (p.ws.terminate(), child.stdin.end(), await exited),
  };
}

// (b) the link code itself.
async function service(relay, path) {
  const probe = await Probe.start(relay.host, { path, quiet: true });
  await probe.seen((e) => e.ev === "up");
  const p = await phone(relay, probe.room, probe.token);
  await probe.seen((e) => e.ev === "phone" && e.id === p.id);
  const key = await deriveKey(probe.token);
  return {
    name: "(b) service link",
    probe,
    key,
    phone: p,
    // Sealed afresh for every send: the link drops a frame it has seen before.
    go: () => seal(key, p.id, encodeMessage({ t: "bench", n: PIECES, size: PIECE })),
    small: () => seal(key, p.id, encodeMessage({ t: "m", x: 3, y: -2 })),
    close: async () => (p.ws.terminate(), await probe.stop()),
  };
}

// -- measurements ---------------------------------------------------------------------------

async function throughput(side) {
  const go = await side.go();
  const t0 = performance.now();
  side.phone.ws.send(go);
  let last;
  for (let i = 0; i < PIECES; i++) {
    last = await nextBinary(side.phone.ws);
    if (last.length !== FRAME) throw new Error(`${side.name}: frame of ${last.length} bytes`);
  }
  const mbs = (PIECES * PIECE) / ((performance.now() - t0) / 1000) / 1e6;
  if (side.key && !(await open(side.key, last))) throw new Error("the service's piece does not open");
  return mbs;
}

async function roundTrips(side, n) {
  const samples = [];
  const frames = await Promise.all(Array.from({ length: n }, () => side.small()));
  for (let i = 0; i < n; i++) {
    const t0 = performance.now();
    side.phone.ws.send(frames[i]);
    await nextBinary(side.phone.ws);
    samples.push(performance.now() - t0);
  }
  return samples;
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor((xs.length * p) / 100))];

// -- idle -----------------------------------------------------------------------------------

const TICK = Number(execFileSync("getconf", ["CLK_TCK"]).toString()) || 100;

function cpuSeconds(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  return (Number(fields[11]) + Number(fields[12])) / TICK; // utime, stime
}

function rssKiB(pid) {
  return Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, "utf8"))[1]);
}

async function idle(relay, path) {
  const probe = await Probe.start(relay.host, { path, quiet: true });
  await probe.seen((e) => e.ev === "up");
  await new Promise((r) => setTimeout(r, 2000)); // past start-up
  const rss = [rssKiB(probe.pid)];
  const cpu0 = cpuSeconds(probe.pid);
  const t0 = performance.now();
  for (let s = 0; s < IDLE_S; s += 5) {
    await new Promise((r) => setTimeout(r, Math.min(5, IDLE_S - s) * 1000));
    rss.push(rssKiB(probe.pid));
  }
  const cpu = cpuSeconds(probe.pid) - cpu0;
  const secs = (performance.now() - t0) / 1000;
  const downs = probe.count((e) => e.ev === "down");
  await probe.stop();
  return { cpuPct: (100 * cpu) / secs, cpu, secs, rss, downs };
}

// -- run ------------------------------------------------------------------------------------

const path = args.probe ?? probePath();
const relay = await startRelay();
try {
  const sides = [await baseline(relay), await service(relay, path)];
  for (const s of sides) {
    await roundTrips(s, WARMUP);
    await throughput(s);
  }
  const mbs = sides.map(() => []);
  const rtt = sides.map(() => []);
  for (let r = 0; r < ROUNDS; r++) {
    for (const [i, s] of sides.entries()) {
      mbs[i].push(await throughput(s));
      rtt[i].push(...(await roundTrips(s, TRIPS)));
    }
  }
  const rssAfterLoad = rssKiB(sides[1].probe.pid);
  for (const s of sides) await s.close();

  console.log(`relay link on loopback through workerd: ${ROUNDS} rounds x ${PIECES} pieces of ${PIECE} bytes, ${ROUNDS * TRIPS} round trips per side`);
  console.log("                        throughput MB/s (median round)   round trip ms: median    p95    p99");
  for (const [i, s] of sides.entries()) {
    console.log(
      `${s.name.padEnd(24)}${median(mbs[i]).toFixed(0).padStart(10)}${" ".repeat(30)}${median(rtt[i]).toFixed(3).padStart(8)}${pct(rtt[i], 95).toFixed(3).padStart(8)}${pct(rtt[i], 99).toFixed(3).padStart(8)}`,
    );
  }
  // The service's own cost: extra time per byte moved, extra time per round trip.
  const perByte = 100 * (median(mbs[0]) / median(mbs[1]) - 1);
  const perTrip = 100 * (median(rtt[1]) / median(rtt[0]) - 1);
  const signed = (x) => `${x >= 0 ? "+" : ""}${x.toFixed(1)}%`;
  console.log(`service cost: ${signed(perByte)} time per byte, ${signed(perTrip)} per round trip (goal: each <= +10%)`);
  console.log(`probe resident memory after the load: ${(rssAfterLoad / 1024).toFixed(1)} MiB`);

  if (IDLE_S > 0) {
    const r = await idle(relay, path);
    console.log(
      `idle, link up, ${r.secs.toFixed(0)} s: CPU ${r.cpu.toFixed(2)} s = ${r.cpuPct.toFixed(3)}% of one core (goal < 0.5%); ` +
        `resident memory ${r.rss.map((k) => (k / 1024).toFixed(1)).join(" ")} MiB; link drops ${r.downs}`,
    );
  }
} finally {
  await relay.stop();
}
