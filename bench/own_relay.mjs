// How long an own relay's deployment takes against the fake Cloudflare API (the upload really
// starts on the local Workers runtime), and a check of a typed relay address. Goal: a whole
// deployment under 5 s apart from the waits between probes (the first probe answers here).
//   QUILLO_BIN=... node bench/own_relay.mjs [RUNS]
import { startRelay } from "../tests/js/relay-harness.mjs";
import { startFakeCloudflare } from "../tests/integration/fake_cloudflare.mjs";
import { startService } from "../tests/integration/service_harness.mjs";

const runs = Number(process.argv[2] ?? 5);
const token = "Zx8_kQ2mN5pR7tV9wY3bC6dF1gH4jL0sA-eU";
const relay = await startRelay();
const cf = await startFakeCloudflare({ token });
const svc = await startService(relay, { env: { QUILLO_CLOUDFLARE_API: cf.api, QUILLO_WORKERS_DOMAIN: cf.workersDomain } });
const other = await startRelay();

async function timed(fn) {
  const t0 = performance.now();
  const r = await fn();
  if (r.code !== 0) throw new Error(r.stderr);
  return performance.now() - t0;
}
const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return `median ${s[Math.floor(s.length / 2)].toFixed(0)} ms, max ${s.at(-1).toFixed(0)} ms (${s.length} runs)`;
};

try {
  const deploys = [];
  for (let i = 0; i < runs; i++) deploys.push(await timed(() => svc.quilloWith({ input: token, ms: 120000 }, "relay", "deploy")));
  const uses = [];
  for (let i = 0; i < runs; i++) uses.push(await timed(() => svc.quillo("relay", "use", other.host)));
  console.log(`own relay deployment, first one included (goal < 5000 ms): ${stats(deploys)}`);
  console.log(`relay use with an answering relay: ${stats(uses)}`);
} finally {
  await svc.stop();
  await Promise.all([relay.stop(), other.stop(), cf.stop()]);
}
