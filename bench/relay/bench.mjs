// Relay benchmark on loopback:
//
//   node bench/relay/bench.mjs [--rounds N] [--no-pin]
//
// For (a) the relay (resources/relay/worker.js), (b) the runtime's floor (a
// Durable Object that only forwards bytes, floor.js) and (c) a trivial Node
// `ws` relay (node-relay.mjs), each in its own process:
//   - round trip of a small binary message computer -> relay -> phone -> relay
//     -> computer, one message in flight: median and p99;
//   - throughput of 409,600-byte messages computer -> phone (MB = 10^6 bytes).
// Rounds are interleaved across the three relays so that a noisy neighbour
// hurts all of them alike; round-trip samples are pooled over the rounds and
// the throughput is the median round's.

import { execFileSync, spawn } from "node:child_process";
import { cpus } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { parseArgs } from "node:util";
import workerd from "workerd";
import WebSocket from "ws";
import { startRelay } from "../../tests/js/relay-harness.mjs";
import { CREDENTIAL_LENGTH, ROOM_LENGTH, randomToken } from "../../tests/js/sealed.mjs";

const HERE = dirname(fileURLToPath(import.meta.url));
const { values: args } = parseArgs({
  options: { rounds: { type: "string", default: "3" }, "no-pin": { type: "boolean", default: false } },
});
const ROUNDS = Number(args.rounds);
const TRIPS_PER_ROUND = 1000; // 3 rounds: 3,000 samples per relay
const WARMUP_TRIPS = 200;
const SETTLE_TRIPS = 100;
const SMALL_BYTES = 64; // a sealed pointer move is about this size
const BIG_BYTES = 409600; // one blob piece
const BIG_COUNT = 200; // 82 MB per throughput round

// Clients and relays all run on one core (the last). Spread over two cores,
// each hop costs a cross-core wake-up whose price depends on where the
// scheduler happens to put each process, and the round trip jumps between
// ~0.08 and ~0.2 ms from one run to the next: that measures the scheduler,
// not the relay. On one core the figures repeat within a few percent.
const CORE = cpus().length - 1;
const PIN = !args["no-pin"] && hasTaskset();

function hasTaskset() {
  try {
    execFileSync("taskset", ["-p", String(process.pid)], { stdio: "ignore" });
    return true;
  } catch {
    return false;
  }
}

function pin(pid) {
  if (PIN) execFileSync("taskset", ["-a", "-p", "-c", String(CORE), String(pid)], { stdio: "ignore" });
}

// -- the three relays: each gives a connected pair {a, b, first} -------------
// a plays the computer, b the phone; `first` is the byte a puts in front.

async function ourRelay() {
  const relay = await startRelay();
  pin(relay.pid);
  return {
    name: "(a) relay worker.js",
    stop: relay.stop,
    async pair() {
      const room = randomToken(ROOM_LENGTH);
      const a = await connect(`${relay.wsUrl}/ws/mac?r=${room}&m=${randomToken(CREDENTIAL_LENGTH)}`);
      const joined = nextText(a, (m) => m.t === "_phone");
      const b = await connect(`${relay.wsUrl}/ws/phone?r=${room}`, (ws) => nextText(ws, (m) => m.t === "_id"));
      const [{ id }] = await Promise.all([b.first, joined]);
      return { a, b: b.ws, first: id };
    },
  };
}

async function floorRelay() {
  const relay = await startRelay({ config: join(HERE, "floor.capnp") });
  pin(relay.pid);
  return { name: "(b) floor (bare DO)", stop: relay.stop, pair: () => abPair(relay.wsUrl) };
}

async function nodeRelay() {
  const child = spawn(process.execPath, [join(HERE, "node-relay.mjs")], { stdio: ["ignore", "pipe", "inherit"] });
  const port = await new Promise((resolve, reject) => {
    child.stdout.setEncoding("utf8").once("data", (line) => resolve(JSON.parse(line).port));
    child.once("exit", (code) => reject(new Error(`node relay exited with ${code}`)));
  });
  const exited = new Promise((resolve) => child.once("exit", resolve));
  pin(child.pid);
  return {
    name: "(c) Node ws relay",
    stop: async () => {
      child.kill("SIGKILL");
      await exited;
    },
    pair: () => abPair(`ws://127.0.0.1:${port}`),
  };
}

async function abPair(wsUrl) {
  const room = randomToken(ROOM_LENGTH);
  const a = await connect(`${wsUrl}/ws/a?r=${room}`);
  const b = await connect(`${wsUrl}/ws/b?r=${room}`);
  // The room knows both once a message gets across.
  await roundTrip(a, b, Buffer.alloc(8));
  return { a, b, first: 1 };
}

// `early` sees the socket before it opens, for messages sent right on opening.
function connect(url, early) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(url, { maxPayload: 16 * 1024 * 1024, perMessageDeflate: false });
    const first = early?.(ws);
    ws.once("open", () => resolve(early ? { ws, first } : ws));
    ws.once("error", reject);
  });
}

function nextText(ws, match) {
  return new Promise((resolve) => {
    const on = (data, isBinary) => {
      if (isBinary) return;
      const msg = JSON.parse(data.toString());
      if (match(msg)) {
        ws.off("message", on);
        resolve(msg);
      }
    };
    ws.on("message", on);
  });
}

// -- measurements -----------------------------------------------------------

// One message there and back; b echoes whatever binary it gets.
function roundTrip(a, b, message) {
  return new Promise((resolve) => {
    const echo = (data, isBinary) => isBinary && b.send(data);
    const back = (data, isBinary) => {
      if (!isBinary) return;
      a.off("message", back);
      b.off("message", echo);
      resolve();
    };
    b.on("message", echo);
    a.on("message", back);
    a.send(message);
  });
}

async function roundTrips({ a, b, first }, count) {
  const message = Buffer.alloc(SMALL_BYTES, 0x42);
  message[0] = first;
  const times = [];
  for (let i = 0; i < count; i++) {
    const t0 = performance.now();
    await roundTrip(a, b, message);
    times.push(performance.now() - t0);
  }
  return times;
}

async function throughput({ a, b, first }) {
  const message = Buffer.alloc(BIG_BYTES, 0x42);
  message[0] = first;
  let got = 0;
  const done = new Promise((resolve) => {
    const on = (data, isBinary) => {
      if (!isBinary) return;
      if (data.length !== BIG_BYTES) throw new Error(`got ${data.length} bytes`);
      if (++got === BIG_COUNT) {
        b.off("message", on);
        resolve();
      }
    };
    b.on("message", on);
  });
  const t0 = performance.now();
  for (let i = 0; i < BIG_COUNT; i++) a.send(message);
  await done;
  return (BIG_COUNT * BIG_BYTES) / 1e6 / ((performance.now() - t0) / 1000);
}

function quantile(sorted, q) {
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
}

function median(values) {
  return quantile([...values].sort((x, y) => x - y), 0.5);
}

// -- run --------------------------------------------------------------------

pin(process.pid);
const relays = [await ourRelay(), await floorRelay(), await nodeRelay()];
const results = relays.map(() => ({ trips: [], rates: [] }));
try {
  const pairs = [];
  for (const relay of relays) {
    const pair = await relay.pair();
    await roundTrips(pair, WARMUP_TRIPS);
    await throughput(pair);
    pairs.push(pair);
  }
  for (let round = 0; round < ROUNDS; round++) {
    for (let i = 0; i < relays.length; i++) {
      await roundTrips(pairs[i], SETTLE_TRIPS); // the previous relay's blast may still be settling
      results[i].trips.push(...(await roundTrips(pairs[i], TRIPS_PER_ROUND)));
      results[i].rates.push(await throughput(pairs[i]));
    }
  }
  for (const { a, b } of pairs) {
    a.terminate();
    b.terminate();
  }
} finally {
  for (const relay of relays) await relay.stop();
}

const rows = results.map(({ trips, rates }, i) => {
  const sorted = trips.sort((x, y) => x - y);
  return { name: relays[i].name, n: sorted.length, median: quantile(sorted, 0.5), p99: quantile(sorted, 0.99), rate: median(rates) };
});
console.log(`relay benchmark: node ${process.version}, workerd ${workerd.version}, ${cpus().length} cores, ${ROUNDS} rounds, ` +
  (PIN ? `all on core ${CORE}` : "not pinned"));
console.log(`round trip: ${SMALL_BYTES}-byte messages, one in flight; throughput: ${BIG_COUNT} x ${BIG_BYTES} bytes per round\n`);
console.log("relay                    trips   median ms   p99 ms    MB/s");
for (const r of rows) {
  console.log(`${r.name.padEnd(24)} ${String(r.n).padStart(5)}   ${r.median.toFixed(3).padStart(9)}   ${r.p99.toFixed(3).padStart(6)}   ${r.rate.toFixed(1).padStart(5)}`);
}
const [ours, floor] = rows;
const rttRatio = ours.median / floor.median;
const rateShare = ours.rate / floor.rate;
console.log(`\nrelay vs floor: median round trip ${rttRatio.toFixed(2)}x (goal <= 1.20x), ` +
  `throughput ${(100 * rateShare).toFixed(0)}% (goal >= 80%)`);
