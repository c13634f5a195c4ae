// Fault campaign: the service (ASan build) with 20 allowed scripted phones through the local relay,
// each sending a random mix of commands, malformed JSON, garbage, oversized frames, frames under a
// wrong key and replays. Meanwhile the relay restarts every 60 s, the X server once, and the state
// folder is read-only for a minute. Prints the figures and their goals; exits 1 if one is missed.
//
//   QUILLO_BIN=build/asan/app/quillo node bench/faults.mjs [SECONDS]   (default 600)
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { webcrypto } from "node:crypto";

import { startRelay } from "../tests/js/relay-harness.mjs";
import { startService, deviceId } from "../tests/integration/service_harness.mjs";
import {
  ScriptedPhone, deriveKey, encodeMessage, randomToken, seal, open, decodePayload, MIN_FRAME,
} from "../tests/js/sealed.mjs";

const SECONDS = Number(process.argv[2] || process.env.FAULTS_SECONDS || 600);
const PHONES = 20;
const RELAY_EVERY_MS = 60_000;
const MAX_MESSAGE = 8 * 1024 * 1024;

const say = (what) => process.stderr.write(`faults: ${what}\n`);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const pick = (xs) => xs[Math.floor(Math.random() * xs.length)];
const rssKiB = (pid) => Number(readFileSync(`/proc/${pid}/status`, "utf8").match(/VmRSS:\s+(\d+)/)[1]);

// ---- X server: one we can restart on the same display -------------------------------------------
async function startX(display) {
  const x = spawn("Xvfb", [display, "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"], { stdio: "ignore" });
  await sleep(1000);
  return x;
}
async function stopX(x) {
  x.kill("SIGTERM");
  await new Promise((r) => (x.exitCode !== null ? r() : x.once("exit", r)));
}

// ---- one phone ----------------------------------------------------------------------------------
class Phone {
  constructor(i, dev, world) {
    Object.assign(this, { i, dev, world });
    this.greets = []; // times of "ready"
    this.sent = []; // recent sealed frames, for replays
    this.counts = { valid: 0, malformed: 0, garbage: 0, oversized: 0, wrongKey: 0, replay: 0, reconnects: 0 };
  }

  async connect() {
    for (;;) {
      if (this.world.over) return;
      try {
        const p = await ScriptedPhone.connect(this.world.relay.wsUrl, this.world.room, this.world.key);
        this.p = p;
        p.ws.on("message", (data, isBinary) => {
          if (isBinary) this.#frame(new Uint8Array(Buffer.concat([].concat(data))));
          else if (/"_mac".*"on":true/.test(data.toString())) this.hello();
        });
        p.ws.once("close", () => {
          if (this.p === p) this.p = null;
          if (!this.world.over) {
            this.counts.reconnects++;
            setTimeout(() => this.connect(), 100);
          }
        });
        await this.hello();
        return;
      } catch {
        await sleep(200);
      }
    }
  }

  async #frame(bytes) {
    if (bytes.length < MIN_FRAME) return;
    const opened = await open(this.world.keyBytes, bytes);
    const m = opened && decodePayload(opened.plaintext);
    if (m?.kind === 0 && m.msg.t === "ready") this.greets.push(Date.now());
  }

  hello() {
    return this.p?.send({ t: "hello", name: `Faults ${this.i}`, dev: this.dev }).catch(() => {});
  }

  async act() {
    const p = this.p;
    if (!p || p.ws.readyState !== 1) return;
    const r = Math.random();
    try {
      if (r < 0.55) {
        this.counts.valid++;
        const cmd = pick([
          { t: "ping" },
          { t: "m", x: Math.random() * 20 - 10, y: Math.random() * 20 - 10 },
          { t: "s", x: 0, y: Math.random() * 80 - 40 },
          { t: "tx", s: pick(["a", "Hé", "1 2", "ß"]) },
          { t: "vol", a: "get" },
          { t: "get", kind: "shots", rid: Math.floor(Math.random() * 1000) },
        ]);
        const frame = await seal(this.world.keyBytes, p.id, encodeMessage(p.stamp(cmd)));
        this.sent.push(frame);
        if (this.sent.length > 20) this.sent.shift();
        p.ws.send(frame);
      } else if (r < 0.65) {
        this.counts.malformed++;
        const bad = new TextEncoder().encode(pick(['{"t":', "[1,2", '{"t":"tx","s":', "null", '"x"']));
        const plain = new Uint8Array(bad.length + 1);
        plain.set(bad, 1);
        p.ws.send(await seal(this.world.keyBytes, p.id, plain));
      } else if (r < 0.75) {
        this.counts.garbage++;
        p.ws.send(webcrypto.getRandomValues(new Uint8Array(1 + Math.floor(Math.random() * 200))));
      } else if (r < 0.85) {
        this.counts.wrongKey++;
        p.ws.send(await seal(this.world.wrongKey, p.id, encodeMessage({ t: "tx", s: "wrong key" })));
      } else if (r < 0.995) {
        if (!this.sent.length) return;
        this.counts.replay++;
        p.ws.send(pick(this.sent));
      } else {
        this.counts.oversized++;
        // Half just under the relay's limit (sealed junk), half over it (the relay closes us).
        const big = Math.random() < 0.5 ? MAX_MESSAGE - 64 : MAX_MESSAGE + 1;
        p.ws.send(new Uint8Array(big).fill(0x41));
      }
    } catch {}
  }
}

// ---- the campaign -------------------------------------------------------------------------------
const display = `:${90 + Math.floor(Math.random() * 9)}`;
let x = await startX(display);
const world = { over: false, wrongKey: await deriveKey(randomToken(22)) };
// The relay's rooms outlive its restarts, as a real relay's storage would.
const relayData = mkdtempSync(join(tmpdir(), "quillo-faults-relay-"));
world.relay = await startRelay({ dataDir: relayData });
const devs = Array.from({ length: PHONES }, () => deviceId());
const svc = await startService(world.relay, {
  state: { devices: devs.map((id, i) => ({ id, name: `FAULTS ${i}`, added: 700000000 + i })) },
  // No quarantine: freed memory goes back at once, so resident memory measures the service and
  // not ASan's list of recently freed blocks (use-after-free is then caught less often).
  env: { DISPLAY: display, ASAN_OPTIONS: "detect_leaks=1:quarantine_size_mb=0:thread_local_quarantine_size_kb=0", UBSAN_OPTIONS: "print_stacktrace=1" },
});
Object.assign(world, { room: svc.room, key: svc.key, keyBytes: await deriveKey(svc.key) });
say(`service up on ${display}, relay ${world.relay.host}`);
const stateDir = join(svc.root, "config/quillo");
const stateFile = join(stateDir, "state.json");
const pid = svc.child.pid;

const phones = devs.map((d, i) => new Phone(i, d, world));
await Promise.all(phones.map((p) => p.connect()));
say(`${PHONES} phones joined`);
const actors = phones.map(async (p) => {
  while (!world.over) {
    await p.act();
    await sleep(50 + Math.random() * 150);
  }
});

await sleep(20_000); // warm up: every phone greeted, the allocator settled
const rssStart = rssKiB(pid);
say(`greeted ${phones.filter((p) => p.greets.length).length}/${PHONES}; faults for ${SECONDS} s`);
const t0 = Date.now();
const restarts = []; // {at: relay listening again, greeted: ms until each phone's next ready}
let xRestarted = false, readOnly = null;
const extra = []; // phones allowed while the folder was read-only and after

async function knockAndAllow(label) {
  const dev = deviceId();
  const p = await ScriptedPhone.connect(world.relay.wsUrl, world.room, world.key);
  await p.send({ t: "hello", name: label, dev });
  for (let i = 0; i < 100 && !/code/.test(svc.out().split("\n").filter((l) => l.includes(label.toUpperCase())).pop() || ""); i++) await sleep(50);
  const line = svc.out().split("\n").filter((l) => l.includes(label.toUpperCase()) && /allow (\d{4})/.test(l)).pop();
  const code = line?.match(/allow (\d{4})/)?.[1];
  const r = code ? await svc.quillo("allow", code) : { code: -1 };
  p.close();
  if (r.code === 0) extra.push(dev);
  return r.code === 0;
}

function roMount(on) {
  // Root writes through permission bits: a read-only bind mount stops it for real.
  if (process.getuid() === 0) {
    if (on) {
      execFileSync("mount", ["--bind", stateDir, stateDir]);
      execFileSync("mount", ["-o", "remount,ro,bind", stateDir]);
    } else execFileSync("umount", [stateDir]);
  } else execFileSync("chmod", [on ? "0555" : "0755", stateDir]);
}

let nextRelay = t0 + RELAY_EVERY_MS;
while (Date.now() - t0 < SECONDS * 1000) {
  const t = Date.now() - t0;
  if (Date.now() >= nextRelay) {
    nextRelay += RELAY_EVERY_MS;
    const before = phones.map((p) => p.greets.length);
    const port = world.relay.port, dataDir = world.relay.dataDir;
    await world.relay.stop();
    world.relay = await startRelay({ port, dataDir });
    const at = Date.now();
    say("relay restarted");
    await sleep(10_000);
    restarts.push(phones.map((p, i) => (p.greets.length > before[i] ? p.greets[before[i]] - at : Infinity)));
    continue;
  }
  if (!xRestarted && t > SECONDS * 1000 * 0.3) {
    xRestarted = true;
    await stopX(x);
    x = await startX(display);
    say("X server restarted");
  }
  if (readOnly === null && t > SECONDS * 1000 * 0.45) {
    roMount(true);
    readOnly = Date.now();
    say("state folder read-only");
    await knockAndAllow("ReadOnly");
  }
  if (readOnly && Date.now() - readOnly > 60_000) {
    roMount(false);
    readOnly = false;
    say("state folder writable");
    await knockAndAllow("Writable");
  }
  await sleep(500);
}
if (readOnly) roMount(false);
world.over = true;
await Promise.all(actors);
await sleep(2000);
const rssEnd = rssKiB(pid);

// ---- verdict ------------------------------------------------------------------------------------
let file = null, mode = 0;
try {
  file = JSON.parse(readFileSync(stateFile, "utf8"));
  mode = statSync(stateFile).mode & 0o777;
} catch {}
const saved = new Set((file?.devices || []).map((d) => d.id));
const allowed = [...devs, ...extra];
const missing = allowed.filter((d) => !saved.has(d));
for (const p of phones) p.p?.close();
// A service that does not stop on SIGTERM within 15 s is a failure of its own.
const code = await Promise.race([svc.stop(), sleep(15_000).then(() => "hung")]);
if (code === "hung") svc.child.kill("SIGKILL");
await world.relay.stop();
rmSync(relayData, { recursive: true, force: true });
await stopX(x);

const out = svc.out();
const reports = (out.match(/ERROR: AddressSanitizer|ERROR: LeakSanitizer|runtime error:/g) || []).length;
const worst = restarts.map((r) => Math.max(...r));
const totals = phones.reduce((a, p) => {
  for (const [k, v] of Object.entries(p.counts)) a[k] = (a[k] || 0) + v;
  return a;
}, {});
const growth = (rssEnd - rssStart) / 1024;
const figures = [
  ["duration", `${SECONDS} s, ${PHONES} phones, ${restarts.length} relay restarts, X restarted ${xRestarted ? "once" : "never"}, state folder read-only ${readOnly === false ? "60 s" : "never"}`],
  ["frames sent", JSON.stringify(totals)],
  ["allowed phones still allowed", `${allowed.length - missing.length}/${allowed.length}`, missing.length === 0],
  ["state file intact, mode", `${file ? "parses" : "DAMAGED"}, ${mode.toString(8)}`, !!file && mode === 0o600],
  ["greeted again after each relay restart (worst, ms)", worst.map((w) => (w === Infinity ? "never" : w)).join(" "), worst.every((w) => w <= 2000)],
  ["sanitizer reports", String(reports), reports === 0],
  ["service stopped on SIGTERM, exit code", String(code), code === 0],
  ["resident memory growth", `${growth.toFixed(2)} MiB (${(rssStart / 1024).toFixed(1)} -> ${(rssEnd / 1024).toFixed(1)})`, growth < 5],
];
console.log("fault campaign (goals: every allowed phone kept, file intact 0600, greeted within 2 s of each relay restart, no sanitizer report, RSS growth < 5 MiB)");
for (const [name, value, ok] of figures) console.log(`  ${ok === undefined ? " " : ok ? "ok" : "!!"} ${name}: ${value}`);
if (reports) console.log(out.split("\n").filter((l) => /Sanitizer|runtime error/.test(l)).slice(0, 20).join("\n"));
process.exit(figures.every(([, , ok]) => ok !== false) ? 0 : 1);
