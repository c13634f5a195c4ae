// Moving the service to another relay from the terminal: an own relay deployed through a fake
// Cloudflare API (the uploaded worker really runs, on the local Workers runtime), and an existing
// relay at a typed address. Phones follow the move.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";

import { startRelay } from "../js/relay-harness.mjs";
import { ScriptedPhone } from "../js/sealed.mjs";
import { startFakeCloudflare } from "./fake_cloudflare.mjs";
import { QUILLO_BIN, deviceId, nextMessage, startService, until } from "./service_harness.mjs";

const TOKEN = "Zx8_kQ2mN5pR7tV9wY3bC6dF1gH4jL0sA-eU"; // the shape of an API token
const SUBDOMAIN_NAME = /^ql-[abcdefghijkmnpqrstuvwxyz23456789]{8}$/;
const STEPS = ["STARTING…", "CHECKING THE KEY…", "FINDING YOUR WORKERS ADDRESS…", "UPLOADING THE RELAY…", "TURNING ON THE ADDRESS…"];
const OWN_DONE = "DONE: YOUR OWN RELAY. SCAN THE NEW QR CODE WITH EACH PHONE.";
const REFUSED = "Cloudflare refused the key. Make a new one with the MAKE KEY button and paste all of it.";

async function setUp(t, cfOptions = {}) {
  const relay = await startRelay();
  const cf = await startFakeCloudflare({ token: TOKEN, ...cfOptions });
  let svc;
  try {
    svc = await startService(relay, { env: { QUILLO_CLOUDFLARE_API: cf.api, QUILLO_WORKERS_DOMAIN: cf.workersDomain } });
  } catch (err) {
    await Promise.all([relay.stop(), cf.stop()]);
    throw err;
  }
  t.after(async () => {
    const code = await svc.stop();
    await Promise.all([relay.stop(), cf.stop()]);
    assert.equal(code, 0, `the service ended cleanly\n${svc.out().slice(-20000)}`);
  });
  return { relay, cf, svc };
}

const deploy = (svc, input) => svc.quilloWith({ input, ms: 120000 }, "relay", "deploy");
const calls = (cf, from = 0) => cf.requests.slice(from).map((r) => `${r.method} ${r.path.replace(/\/accounts\/\w+/, "/accounts/A")}`);
const links = (svc) => svc.logLines().filter((l) => l.startsWith("relay: linked after")).length;

/** Room and pairing key of a pairing address, wherever the address keeps the key. */
function pairing(url) {
  const u = new URL(url);
  const k = u.searchParams.get("k") ?? new URLSearchParams(u.hash.slice(1)).get("k");
  return { host: u.host, room: u.searchParams.get("r"), key: k, wsUrl: `ws://${u.host}` };
}

/** An allowed phone on the service's current relay, past its greeting. */
async function allowedPhone(t, svc, wsUrl, room, key, dev) {
  const phone = await ScriptedPhone.connect(wsUrl, room, key);
  t.after(() => phone.close());
  await phone.send({ t: "hello", name: "Test Phone", dev });
  const first = await nextMessage(phone);
  if (first.t === "approve") assert.equal((await svc.quillo("allow", first.code)).code, 0);
  else assert.equal(first.t, "ready");
  await nextMessage(phone, "info");
  return phone;
}

test("an own relay: made on the account, started, switched to, and the phones follow", async (t) => {
  const { relay, cf, svc } = await setUp(t, { failPuts: 2 });
  const dev = deviceId();
  const phone = await allowedPhone(t, svc, relay.wsUrl, svc.room, svc.key, dev);

  // The token comes with the spaces and line break of a paste; no subdomain yet, two names taken.
  const started = Date.now();
  const r = await deploy(svc, `  ${TOKEN}  \n`);
  t.diagnostic(`first deployment took ${Date.now() - started} ms`);
  assert.equal(r.code, 0, r.stderr);
  assert.deepEqual(r.stdout.split("\n").slice(0, 7), [...STEPS, `WAITING FOR ${cf.workersDomain.toUpperCase()}…`, OWN_DONE]);

  assert.deepEqual(calls(cf), [
    "GET /accounts",
    "GET /accounts/A/workers/subdomain",
    "PUT /accounts/A/workers/subdomain",
    "PUT /accounts/A/workers/subdomain",
    "PUT /accounts/A/workers/subdomain",
    "GET /accounts/A/workers/scripts",
    "PUT /accounts/A/workers/scripts/quillo",
    "POST /accounts/A/workers/scripts/quillo/subdomain",
  ]);
  assert.ok(cf.requests.every((q) => q.auth === `Bearer ${TOKEN}`), "the trimmed token on every call");
  const names = cf.requests.filter((q) => q.method === "PUT" && q.path.endsWith("/subdomain")).map((q) => JSON.parse(q.body).subdomain);
  assert.equal(new Set(names).size, 3, "a fresh name for every attempt");
  for (const [i, name] of names.entries()) {
    assert.match(name, SUBDOMAIN_NAME);
    assert.equal(cf.requests[2 + i].body.toString(), `{"subdomain":"${name}"}`);
    assert.equal(cf.requests[2 + i].type, "application/json");
  }
  assert.deepEqual(cf.state.uploads.map((u) => u.first), [true], "the class is declared on the first upload");

  // The phone is told where to go, and is greeted there once the service has linked.
  const moved = await nextMessage(phone, "moved");
  const there = pairing(moved.url);
  assert.equal(there.host, cf.workersDomain);
  assert.deepEqual([there.room, there.key], [svc.room, svc.key]);
  await svc.waitLog(`relay is now ${cf.workersDomain}`);
  await until(() => links(svc) >= 2, "the link to the new relay");
  await allowedPhone(t, svc, there.wsUrl, there.room, there.key, dev);

  let status = await svc.quillo("relay");
  assert.equal(status.code, 0);
  assert.match(status.stdout, new RegExp(`^Relay: ${cf.workersDomain} \\(own\\)\\nLink: CONNECTED\\n`));
  assert.ok(!svc.log().includes(TOKEN), "the token is not logged");

  // Deploying again: the account has its subdomain and the script, so neither is made anew.
  const before = cf.requests.length;
  const again = await deploy(svc, TOKEN);
  assert.equal(again.code, 0, again.stderr);
  assert.deepEqual(calls(cf, before), [
    "GET /accounts",
    "GET /accounts/A/workers/subdomain",
    "GET /accounts/A/workers/scripts",
    "PUT /accounts/A/workers/scripts/quillo",
    "POST /accounts/A/workers/scripts/quillo/subdomain",
  ]);
  assert.deepEqual(cf.state.uploads.map((u) => u.first), [true, false]);
  assert.notEqual(cf.state.uploads[0].boundary, cf.state.uploads[1].boundary, "a fresh boundary per upload");
  await until(() => svc.logLines().filter((l) => l === `relay is now ${cf.workersDomain}`).length === 2, "the second move");
});

test("a deployment that fails says why, in the terminal and the log, and the relay stays", async (t) => {
  const { relay, cf, svc } = await setUp(t, { failPuts: 6 });
  const cases = [
    { input: "short-token\n", error: "That doesn't look like a Cloudflare key. Copy all of it.", calls: [] },
    { input: "Wrong_token_of_the_right_length_12345", error: REFUSED, calls: ["GET /accounts"] },
    { setUp: () => (cf.state.accounts = []), input: TOKEN, error: "This key can't reach any Cloudflare account.", calls: ["GET /accounts"] },
    {
      setUp: () => (cf.state.accounts = [{ id: "../../zones" }]),
      input: TOKEN,
      error: "This key can't reach any Cloudflare account.",
      calls: ["GET /accounts"],
    },
    {
      setUp: () => delete cf.state.accounts,
      input: TOKEN,
      error: /^Cloudflare could not make a workers\.dev address .*Open Workers & Pages once in the Cloudflare dashboard, then try again\.$/,
      calls: ["GET /accounts", "GET /accounts/A/workers/subdomain", ...Array(6).fill("PUT /accounts/A/workers/subdomain")],
      steps: 3,
    },
    {
      setUp: () => Object.assign(cf.state, { subdomain: "tester", uploadError: "Your Worker exceeded the size limit of 3 MiB." }),
      input: TOKEN,
      error: "Your Worker exceeded the size limit of 3 MiB.",
      calls: ["GET /accounts", "GET /accounts/A/workers/subdomain", "GET /accounts/A/workers/scripts", "PUT /accounts/A/workers/scripts/quillo"],
      steps: 4,
    },
    {
      // A proxy's page instead of the API's JSON.
      setUp: () => Object.assign(cf.state, { uploadError: { status: 502, body: "<h1>Bad gateway</h1>" } }),
      input: TOKEN,
      error: "Cloudflare answered 502",
      calls: ["GET /accounts", "GET /accounts/A/workers/subdomain", "GET /accounts/A/workers/scripts", "PUT /accounts/A/workers/scripts/quillo"],
      steps: 4,
    },
  ];
  for (const c of cases) {
    c.setUp?.();
    const before = cf.requests.length;
    const r = await deploy(svc, c.input);
    assert.equal(r.code, 1, r.stdout);
    const [, error] = r.stderr.match(/^quillo: (.*)\n$/);
    if (typeof c.error === "string") assert.equal(error, c.error);
    else assert.match(error, c.error);
    assert.deepEqual(r.stdout.split("\n").filter(Boolean), STEPS.slice(0, c.steps ?? (c.calls.length ? 2 : 1)));
    assert.deepEqual(calls(cf, before), c.calls);
    await svc.waitLog(`own relay: ${error}`);
  }
  assert.deepEqual(cf.state.uploads, []);
  assert.match((await svc.quillo("relay")).stdout, new RegExp(`^Relay: ${relay.host} \\(own\\)\\n`));
  assert.ok(!svc.logLines().some((l) => l.startsWith("relay is now")));
});

test("relay use: an answering relay is taken, a page without the mark or a dead port is not", async (t) => {
  const { svc } = await setUp(t);
  const other = await startRelay();
  t.after(() => other.stop());
  const impostor = createServer((req, res) => res.writeHead(200, { "content-type": "text/html" }).end("<h1>Some other relay</h1>"));
  await new Promise((r) => impostor.listen(0, "127.0.0.1", r));
  t.after(() => new Promise((r) => impostor.close(r)));
  const dead = createServer();
  await new Promise((r) => dead.listen(0, "127.0.0.1", r));
  const deadHost = `127.0.0.1:${dead.address().port}`;
  await new Promise((r) => dead.close(r));
  const impostorHost = `127.0.0.1:${impostor.address().port}`;

  for (const host of [impostorHost, deadHost]) {
    const r = await svc.quillo("relay", "use", host);
    assert.deepEqual([r.code, r.stdout, r.stderr], [1, `CHECKING ${host}…\n`, `quillo: No Quillo relay answers at ${host}.\n`]);
  }
  let r = await svc.quillo("relay", "use", "my_relay.example.com");
  assert.deepEqual([r.code, r.stderr], [1, "quillo: That isn't an address.\n"]);

  // Typed the way it might be copied from a browser.
  r = await svc.quillo("relay", "use", `HTTP://${other.host}/?r=x`);
  assert.deepEqual([r.code, r.stdout], [0, `CHECKING ${other.host.toUpperCase()}…\nDONE. SCAN THE NEW QR CODE WITH EACH PHONE.\n`]);
  await svc.waitLog(`relay is now ${other.host}`);
  await until(() => links(svc) >= 2, "the link to the other relay");
  await svc.waitOut(new RegExp(`Pairing address: http://${other.host}/`));
});
