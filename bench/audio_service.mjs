// The volume slider and level meter on a real headless service with a private pulseaudio, through
// the local relay and a scripted phone. Prints:
//   - the service's CPU over 30 s while a tone plays and the phone takes levels, beside the same
//     30 s with nobody wanting levels (goal: under 1% of one core more), and that no monitor
//     stream exists while nobody wants levels (pactl list short source-outputs);
//   - how long a volume change made with pactl takes to reach the phone (goal: median within 1.1 s
//     over 20 changes).
//
//   QUILLO_BIN=build/bench-audio/app/quillo node bench/audio_service.mjs [SECONDS] [CHANGES]
import { readFileSync } from "node:fs";
import { performance } from "node:perf_hooks";

import { startRelay } from "../tests/js/relay-harness.mjs";
import { startPulse } from "../tests/js/pulse.mjs";
import { ScriptedPhone } from "../tests/js/sealed.mjs";
import { QUILLO_BIN, deviceId, nextMessage, startService } from "../tests/integration/service_harness.mjs";

const SECONDS = Number(process.argv[2] || 30);
const CHANGES = Number(process.argv[3] || 20);
const TICKS = 100; // clock ticks per second of /proc/PID/stat (USER_HZ)

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];

// CPU seconds the process has used so far (user + system).
function cpu(pid) {
  const f = readFileSync(`/proc/${pid}/stat`, "utf8");
  const rest = f.slice(f.lastIndexOf(")") + 2).split(" ");
  return (Number(rest[11]) + Number(rest[12])) / TICKS;
}

// Share of one core used over secs, with the phone taking whatever arrives meanwhile.
async function load(pid, phone, secs) {
  let levels = 0;
  const c0 = cpu(pid);
  const t0 = performance.now();
  const end = t0 + secs * 1000;
  for (let left = secs * 1000; left > 0; left = end - performance.now()) {
    const p = await phone.nextPayload(left).catch(() => null);
    if (p?.kind === 0 && p.msg.t === "lvl") levels++;
  }
  return { share: (cpu(pid) - c0) / ((performance.now() - t0) / 1000), levels };
}

const pulse = await startPulse();
const relay = await startRelay();
const svc = await startService(relay, { env: pulse.env });
let failed = false;
try {
  console.log(`service: ${QUILLO_BIN}`);
  await svc.waitLog("sound server: connected");
  const phone = await ScriptedPhone.connect(relay.wsUrl, svc.room, svc.key);
  await phone.send({ t: "hello", name: "Bench", dev: deviceId() });
  const { code } = await nextMessage(phone, "approve");
  await svc.quillo("allow", code);
  await nextMessage(phone, "shots");
  const pid = svc.child.pid;
  const player = pulse.play(0.5, 3 * SECONDS + 30);

  console.log(`== meter cost: ${SECONDS} s each, a tone playing`);
  const idle = await load(pid, phone, SECONDS);
  const outputs = ((await pulse.pactl("list", "short", "source-outputs")) ?? "?").trim();
  await phone.send({ t: "meter", on: true });
  const metered = await load(pid, phone, SECONDS);
  await phone.send({ t: "meter", on: false });
  player.kill();
  const more = (metered.share - idle.share) * 100;
  console.log(`nobody wants levels: ${(idle.share * 100).toFixed(2)}% of one core, ${idle.levels} levels sent`);
  console.log(`  monitor streams meanwhile (pactl list short source-outputs): ${outputs === "" ? "none" : outputs}`);
  console.log(`the phone takes levels: ${(metered.share * 100).toFixed(2)}% of one core, ${(metered.levels / SECONDS).toFixed(1)} levels a second`);
  console.log(`meter cost: ${more.toFixed(2)}% of one core (goal: under 1%)`);
  if (outputs !== "" || more >= 1 || metered.levels < SECONDS * 10) failed = true;

  console.log(`\n== a volume change made with pactl, to the phone: ${CHANGES} changes`);
  const delays = [];
  for (let i = 0; i < CHANGES; i++) {
    // A random moment in the status tick's second, a new volume each time.
    await sleep(Math.random() * 1000);
    const v = 20 + ((i * 7) % 60);
    const t0 = performance.now();
    await pulse.pactl("set-sink-volume", pulse.sink, `${v}%`);
    for (;;) {
      const m = await nextMessage(phone, "vol", 5000);
      if (m.v === v) break;
    }
    delays.push(performance.now() - t0);
  }
  const med = median(delays) / 1000;
  const max = Math.max(...delays) / 1000;
  console.log(`median ${med.toFixed(3)} s, max ${max.toFixed(3)} s (goal: median within 1.1 s)`);
  if (med > 1.1) failed = true;
  phone.close();
} finally {
  await svc.stop();
  await relay.stop();
  await pulse.stop();
}
process.exit(failed ? 1 : 0);
