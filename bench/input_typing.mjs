// One phone types while another asks "ping": phone A sends a "tx" of 2,000 characters (every
// other one a character the keyboard layout lacks, typed on borrowed keycodes) into a window on a
// private Xvfb, through the local relay and `quillo --headless`; phone B pings, one round trip
// at a time, first with nobody typing, then until the window has received the whole text.
// Prints B's round trips (median, p99, max) both ways and how long the text took; exits non-zero
// when the text does not arrive exactly or a pong goes missing.
//
//   QUILLO_BIN=build/release/app/quillo QUILLO_BUILD=build/release node bench/input_typing.mjs
// Goal: median while typing within 1 ms of idle, p99 under 5 ms.
import { performance } from "node:perf_hooks";

import { startRelay } from "../tests/js/relay-harness.mjs";
import { ScriptedPhone } from "../tests/js/sealed.mjs";
import { QUILLO_BIN, deviceId, nextMessage, startService } from "../tests/integration/service_harness.mjs";
import { startDesktop } from "../tests/e2e/desktop.mjs";

const IDLE_PINGS = 500;
const WAIT_MS = 60000;

function pct(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];
}
const ms = (v) => `${v.toFixed(2)} ms`;
const spread = (v) => {
  const s = [...v].sort((a, b) => a - b);
  return `median ${ms(pct(s, 0.5))}, p99 ${ms(pct(s, 0.99))}, max ${ms(s.at(-1))} (${s.length} pings)`;
};

// 1,000 letters and digits the US layout has, each followed by a CJK ideograph it lacks.
function text() {
  const plain = "abcdefghijklmnopqrstuvwxyz0123456789";
  let s = "";
  for (let i = 0; i < 1000; i++) s += plain[i % plain.length] + String.fromCodePoint(0x4e00 + (i % 500));
  return s;
}

async function ping(phone) {
  const t0 = performance.now();
  await phone.send({ t: "ping" });
  await nextMessage(phone, "pong", WAIT_MS);
  return performance.now() - t0;
}

const problems = [];
const desk = await startDesktop();
const relay = await startRelay();
const devA = deviceId(), devB = deviceId();
const svc = await startService(relay, {
  env: { DISPLAY: desk.display },
  state: { devices: [{ id: devA, name: "TYPIST", added: 0 }, { id: devB, name: "PINGER", added: 0 }] },
});
console.log(`service: ${QUILLO_BIN}`);
try {
  const a = await ScriptedPhone.connect(relay.wsUrl, svc.room, svc.key);
  const b = await ScriptedPhone.connect(relay.wsUrl, svc.room, svc.key);
  await a.send({ t: "hello", name: "Typist", dev: devA });
  await b.send({ t: "hello", name: "Pinger", dev: devB });
  await nextMessage(a, "ready", WAIT_MS);
  await nextMessage(b, "ready", WAIT_MS);

  for (let i = 0; i < 50; i++) await ping(b); // warm up
  const idle = [];
  for (let i = 0; i < IDLE_PINGS; i++) idle.push(await ping(b));

  const s = text();
  const mark = desk.mark();
  const t0 = performance.now();
  await a.send({ t: "tx", s });
  const typing = [];
  let typedAt = 0;
  while (!typedAt) {
    typing.push(await ping(b));
    if (desk.typed(mark).length >= s.length) typedAt = performance.now();
    if (performance.now() - t0 > 10 * WAIT_MS) break;
  }
  await desk.waitFor(() => desk.typed(mark).length >= s.length, "the text", mark, WAIT_MS).catch(() => {});
  if (desk.typed(mark) !== s) problems.push(`the text arrived as ${JSON.stringify(desk.typed(mark).slice(0, 80))}...`);

  const med = (v) => pct([...v].sort((x, y) => x - y), 0.5);
  const p99 = pct([...typing].sort((x, y) => x - y), 0.99);
  console.log(`load average: ${(await import("node:os")).loadavg().map((v) => v.toFixed(2)).join(" ")}`);
  console.log(`phone B ping round trips, nobody typing:   ${spread(idle)}`);
  console.log(`phone B ping round trips, phone A typing:  ${spread(typing)}`);
  console.log(`phone A's 2,000 characters (1,000 the layout lacks) took ${ms(typedAt - t0)}`);
  console.log(
    `goal: median within 1 ms of idle (${ms(med(typing) - med(idle))} now), p99 under 5 ms (${ms(p99)} now): ` +
      (med(typing) - med(idle) <= 1 && p99 < 5 ? "met" : "not met"),
  );
  await a.close();
  await b.close();
} finally {
  const code = await svc.stop();
  await relay.stop();
  await desk.stop();
  if (code !== 0) problems.push(`service exit ${code}`);
}
if (problems.length) {
  console.log(`FAILED: ${problems.join(" | ")}`);
  process.exit(1);
}
console.log("OK");
