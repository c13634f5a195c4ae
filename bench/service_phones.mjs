// Fifty phones on one service through the local relay: every phone is allowed (half already in
// the state file, half by code from the terminal), greeted, asks "info" over and over, and is
// told "bye" by a new key. Prints the figures; exits non-zero when a phone was not greeted, a
// reply or push went missing, or a session was lost.
//
//   node bench/service_phones.mjs [PHONES] [REQUESTS-PER-PHONE]
//   QUILLO_BIN=build/release/app/quillo node bench/service_phones.mjs
import { performance } from "node:perf_hooks";

import { startRelay } from "../tests/js/relay-harness.mjs";
import { ScriptedPhone } from "../tests/js/sealed.mjs";
import { QUILLO_BIN, deviceId, nextMessage, startService } from "../tests/integration/service_harness.mjs";

const PHONES = Number(process.argv[2] || 50);
const REQUESTS = Number(process.argv[3] || 200);
const GREETING = ["ready", "info", "vol", "bri", "shots"];

function pct(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];
}
const ms = (v) => `${v.toFixed(2)} ms`;

async function greeted(phone) {
  const got = [];
  while (got.length < GREETING.length) {
    const m = await nextMessage(phone, undefined, 30000);
    // A status push may come in before the screenshot list does.
    if (got.length === 4 && m.t !== "shots" && ["vol", "bri"].includes(m.t)) continue;
    got.push(m.t);
  }
  if (got.join() !== GREETING.join()) throw new Error(`greeting ${got}`);
}

const problems = [];
const relay = await startRelay();
const devs = Array.from({ length: PHONES }, deviceId);
const preAllowed = devs.slice(0, PHONES / 2).map((id, i) => ({ id, name: `PHONE ${i}`, added: 0 }));
const svc = await startService(relay, { state: { devices: preAllowed } });
console.log(`service: ${QUILLO_BIN}`);
try {
  // Connect and say hello, all at once.
  let t0 = performance.now();
  const phones = await Promise.all(devs.map(() => ScriptedPhone.connect(relay.wsUrl, svc.room, svc.key)));
  const tConnected = performance.now() - t0;
  t0 = performance.now();
  await Promise.all(phones.map((p, i) => p.send({ t: "hello", name: `Phone ${i}`, dev: devs[i] })));
  const waiting = phones.slice(PHONES / 2);
  const codes = await Promise.all(waiting.map((p) => nextMessage(p, "approve", 30000)));
  for (const { code } of codes) {
    const r = await svc.quillo("allow", code);
    if (r.code !== 0) problems.push(`allow ${code}: ${r.stderr.trim()}`);
  }
  const greetings = await Promise.allSettled(phones.map(greeted));
  const notGreeted = greetings.filter((g) => g.status === "rejected").length;
  if (notGreeted) problems.push(`${notGreeted} phones were not greeted`);
  const tGreeted = performance.now() - t0;

  let listed = (await svc.quillo("phones")).stdout;
  const linkedBefore = (listed.split("Linked now:\n")[1] || "").split("\n").filter((l) => l.startsWith("  ") && l.includes("#")).length;

  // Request and reply, every phone at once, one request outstanding per phone.
  const rtts = [];
  t0 = performance.now();
  await Promise.all(
    phones.map(async (p) => {
      for (let i = 0; i < REQUESTS; i++) {
        const s = performance.now();
        await p.send({ t: "info" });
        await nextMessage(p, "info", 30000);
        rtts.push(performance.now() - s);
      }
    }),
  );
  const tLoad = performance.now() - t0;
  rtts.sort((a, b) => a - b);

  // A push to every phone: the new key's "bye".
  listed = (await svc.quillo("phones")).stdout;
  const linkedAfter = (listed.split("Linked now:\n")[1] || "").split("\n").filter((l) => l.startsWith("  ") && l.includes("#")).length;
  const lostEarly = svc.logLines().filter((l) => l.startsWith("phone left:"));
  t0 = performance.now();
  const bye = Promise.allSettled(phones.map((p) => nextMessage(p, "bye", 30000)));
  const nk = await svc.quillo("new-key");
  if (nk.code !== 0) problems.push(`new-key: ${nk.stderr.trim()}`);
  const byes = (await bye).filter((b) => b.status === "fulfilled").length;
  const tBye = performance.now() - t0;
  await svc.waitLog("new pairing key");
  const endedByKey = svc.logLines().filter((l) => /^phone left: .* \(new key\)$/.test(l)).length;

  if (linkedBefore !== PHONES) problems.push(`${linkedBefore} linked after greeting`);
  if (linkedAfter !== PHONES) problems.push(`${linkedAfter} linked after the load`);
  if (rtts.length !== PHONES * REQUESTS) problems.push(`${rtts.length} of ${PHONES * REQUESTS} replies`);
  if (lostEarly.length) problems.push(`sessions lost: ${lostEarly.join("; ")}`);
  if (byes !== PHONES) problems.push(`${byes} of ${PHONES} phones told "bye"`);

  console.log(`phones: ${PHONES} (${PHONES / 2} allowed in the state file, ${PHONES / 2} by code from the terminal)`);
  console.log(`connected to the relay in ${ms(tConnected)}; all greeted ${ms(tGreeted)} after their hello`);
  console.log(`linked: ${linkedBefore} after greeting, ${linkedAfter} after the load; sessions lost: ${lostEarly.length}`);
  console.log(
    `info round trips phone -> relay -> service -> relay -> phone: ${rtts.length} in ${ms(tLoad)} ` +
      `(${Math.round((rtts.length / tLoad) * 1000)}/s); median ${ms(pct(rtts, 0.5))}, p99 ${ms(pct(rtts, 0.99))}, max ${ms(rtts.at(-1))}`,
  );
  console.log(`push "bye" (new key): ${byes} of ${PHONES} phones in ${ms(tBye)}; sessions ended by the key: ${endedByKey}`);
  await Promise.all(phones.map((p) => p.close()));
} finally {
  const code = await svc.stop();
  await relay.stop();
  if (code !== 0) problems.push(`service exit ${code}`);
}
if (problems.length) {
  console.log(`FAILED: ${problems.join(" | ")}`);
  process.exit(1);
}
console.log("OK");
