// The headless service on the local relay with scripted phones (WebCrypto): the page, the whole
// admission life cycle driven by the control commands, and a new key.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { createHash } from "node:crypto";

import { startRelay } from "../js/relay-harness.mjs";
import { ScriptedPhone, encodeMessage, isKeyNotice, seal } from "../js/sealed.mjs";
import { QUILLO_BIN, deviceId, nextMessage, nextMessages, startService, until } from "./service_harness.mjs";

const GREETING = ["ready", "info", "vol", "bri", "shots"];

// The greeting: "ready", "info", "vol", "bri", then "shots" from the screenshot queue; a status
// push ("vol", "bri") may come in before the list does.
async function greeting(phone) {
  const got = await nextMessages(phone, 4);
  for (;;) {
    const m = await nextMessage(phone);
    if (m.t === "shots") return [...got, m];
    assert.ok(["vol", "bri"].includes(m.t), `unexpected ${m.t} in the greeting`);
  }
}

async function running(t) {
  const relay = await startRelay();
  let svc;
  try {
    svc = await startService(relay);
  } catch (err) {
    await relay.stop();
    throw err;
  }
  t.after(async () => {
    const code = await svc.stop();
    await relay.stop();
    assert.equal(code, 0, `the service ended cleanly\n${svc.out().slice(-20000)}`);
  });
  return { relay, svc };
}

test("a phone fetches the remote page before it is allowed", async (t) => {
  const { relay, svc } = await running(t);
  const phone = await ScriptedPhone.connect(relay.wsUrl, svc.room, svc.key);
  t.after(() => phone.close());

  const blob = await phone.fetchBlob({ t: "get", kind: "app", rid: 41 });
  assert.equal(blob.ok, true);
  assert.equal(blob.header.mime, "text/html; charset=utf-8");
  const ver = createHash("sha256").update(blob.data).digest("hex").slice(0, 12);
  assert.equal(blob.header.ver, ver, "the version is the page's own digest");
  assert.match(blob.data.toString("utf8", 0, 200), /<!doctype html>/i);
  await svc.waitLog(`phone #${phone.id} fetched the remote (${ver}, ${Math.floor(blob.data.length / 1024)} KB)`);

  // Without a usable device id the phone is locked out, but told the page version.
  await phone.send({ t: "hello", name: "x", dev: "too-short" });
  const locked = await nextMessage(phone);
  assert.match(locked.sid, /^[A-Za-z0-9_-]{22}$/);
  assert.deepEqual({ ...locked, sid: undefined }, { t: "ready", app: ver, locked: true, sid: undefined });
});

test("a relay that sends a phone's frames again gets nothing done twice", async (t) => {
  const { relay, svc } = await running(t);
  const dev = deviceId();
  const phone = await ScriptedPhone.connect(relay.wsUrl, svc.room, svc.key);
  t.after(() => phone.close());
  await phone.send({ t: "hello", name: "Replay", dev });
  const { code } = await nextMessage(phone, "approve");
  assert.equal((await svc.quillo("allow", code)).code, 0);
  const { sid } = await nextMessage(phone, "ready");
  await nextMessage(phone, "shots"); // the rest of the greeting

  const pongs = async (n) => {
    for (let i = 0; i < n; i++) await nextMessage(phone, "pong");
  };
  // The same sealed frame twice: one pong.
  const frame = await seal(phone.key, phone.id, encodeMessage({ t: "ping", sid, n: 1 }));
  phone.sendRaw(frame);
  phone.sendRaw(frame);
  await pongs(1);
  // Sealed anew but with a count already used, and with a gap (a lost frame): only the gap acts.
  phone.sendRaw(await seal(phone.key, phone.id, encodeMessage({ t: "ping", sid, n: 1 })));
  phone.sendRaw(await seal(phone.key, phone.id, encodeMessage({ t: "ping", sid, n: 5 })));
  await pongs(1);
  // A command of an earlier session, after the phone was greeted again.
  await phone.send({ t: "hello", name: "Replay", dev });
  await nextMessage(phone, "ready");
  phone.sendRaw(await seal(phone.key, phone.id, encodeMessage({ t: "ping", sid, n: 9 })));
  await phone.send({ t: "ping" }); // the new session's first command
  await pongs(1);
  await svc.waitLog("relay: dropped 1 replayed frames");
  await assert.rejects(nextMessage(phone, "pong", 1500), "nothing else answered");
});

test("knock, allow, greeting, removal, block and a new key, all from the terminal", async (t) => {
  const { relay, svc } = await running(t);
  const dev = deviceId();
  const phone = await ScriptedPhone.connect(relay.wsUrl, svc.room, svc.key);
  t.after(() => phone.close());

  // Knock: the phone gets a code, the terminal says how to allow it.
  await phone.send({ t: "hello", name: "Test Phone", dev });
  const { code } = await nextMessage(phone, "approve");
  assert.match(code, /^\d{4}$/);
  const dev4 = dev.slice(-4).toUpperCase();
  await svc.waitLog(`phone TEST PHONE \u00b7 ${dev4} asks to be allowed (code ${code})`);
  await svc.waitOut(new RegExp(`Phone TEST PHONE wants to be allowed; it shows the code ${code}\\..* allow ${code}`));
  let r = await svc.quillo("phones");
  assert.equal(r.code, 0);
  assert.match(r.stdout, new RegExp(`TEST PHONE  code ${code}  ${dev}`));

  // Allowed from the terminal: greeted without another hello.
  r = await svc.quillo("allow", code);
  assert.deepEqual([r.code, r.stdout], [0, `Allowed TEST PHONE (device id ${dev}). It is linked now and can control this computer.\n`]);
  const hi = await greeting(phone);
  assert.deepEqual(hi.map((m) => m.t), GREETING);
  assert.match(hi[0].app, /^[0-9a-f]{12}$/);
  assert.deepEqual(Object.keys(hi[1].perms).sort(), ["accessibility", "docs", "screen"]);
  assert.equal(typeof hi[1].name, "string");
  assert.deepEqual(hi[2], { t: "vol", muted: false, dev: "", v: null }, "no invented volume");
  assert.deepEqual(hi[3], { t: "bri", v: 50, keys: true });
  await svc.waitLog(`phone TEST PHONE \u00b7 ${dev4} allowed`);
  await svc.waitLog(`phone linked: TEST PHONE #${phone.id}`);
  r = await svc.quillo("phones");
  assert.match(r.stdout, new RegExp(`Allowed phones:\\n  TEST PHONE  ${dev}`));
  assert.match(r.stdout, new RegExp(`Linked now:\\n  TEST PHONE  #${phone.id}`));
  assert.equal((await svc.quillo("allow", code)).code, 1, "the code is used up");

  // An allowed phone cannot be blocked; it is removed first and stays connected.
  r = await svc.quillo("block", dev);
  assert.equal(r.code, 1);
  assert.match(r.stderr, /is allowed: remove it first/);
  r = await svc.quillo("forget", dev);
  assert.equal(r.code, 0);
  assert.deepEqual(await nextMessage(phone, "denied"), { t: "denied", why: "removed" });
  await svc.waitLog(`phone ${dev.slice(-4)} removed`);

  // It asks again, is blocked by its code, and stays refused.
  await phone.send({ t: "hello", name: "Test Phone", dev });
  const again = await nextMessage(phone, "approve");
  r = await svc.quillo("block", again.code);
  assert.deepEqual([r.code, r.stdout], [0, `Blocked TEST PHONE (device id ${dev}) for ten minutes.\n`]);
  assert.deepEqual(await nextMessage(phone, "denied"), { t: "denied" });
  await phone.send({ t: "hello", name: "Test Phone", dev });
  assert.deepEqual(await nextMessage(phone, "denied"), { t: "denied" });
  await svc.waitLog(`phone TEST PHONE \u00b7 ${dev4} blocked`);

  // A second, allowed phone; then a new key: both are told "bye", then old frames get the notice.
  const other = await ScriptedPhone.connect(relay.wsUrl, svc.room, svc.key);
  t.after(() => other.close());
  const otherDev = deviceId();
  await other.send({ t: "hello", name: "Other", dev: otherDev });
  const otherCode = (await nextMessage(other, "approve")).code;
  assert.equal((await svc.quillo("allow", otherDev)).code, 0, `allowed by device id (code ${otherCode})`);
  assert.deepEqual((await greeting(other)).map((m) => m.t), GREETING);

  r = await svc.quillo("new-key");
  assert.equal(r.code, 0);
  const [, newUrl] = r.stdout.match(/Pairing address: (\S+)/);
  const newKey = new URLSearchParams(new URL(newUrl).hash.slice(1)).get("k");
  assert.notEqual(newKey, svc.key);
  assert.equal(new URL(newUrl).searchParams.get("r"), svc.room);
  assert.deepEqual(await nextMessage(phone, "bye"), { t: "bye", why: "key" });
  assert.deepEqual(await nextMessage(other, "bye"), { t: "bye", why: "key" });
  await svc.waitLog("new pairing key");
  await svc.waitLog(new RegExp(`^phone left: OTHER #${other.id} after \\d+s \\(new key\\)$`));
  await svc.waitOut(/The pairing address changed\./);

  await other.send({ t: "ping" });
  // Sealed pushes may still be on their way; the answer to the stale frame is the notice.
  await other.inbox.next((m) => m instanceof Uint8Array && isKeyNotice(m));

  // With the new key the allowed phone is admitted straight away.
  const back = await ScriptedPhone.connect(relay.wsUrl, svc.room, newKey);
  t.after(() => back.close());
  await back.send({ t: "hello", name: "Other", dev: otherDev });
  assert.deepEqual((await greeting(back)).map((m) => m.t), GREETING);
  r = await svc.quillo("pair");
  assert.match(r.stdout, new RegExp(`Pairing address: ${newUrl.replace(/[?]/g, "\\?")}\\n`));
});

test("the commands fail clearly without a service and on bad input", async (t) => {
  const { svc } = await running(t);
  for (const [args, code, err] of [
    [["allow", "0000"], 1, /no phone is waiting with code 0000/],
    [["forget", "abcdefghijklmnopqrst"], 1, /no allowed phone has device id abcdefghijklmnopqrst/],
    [["allow"], 2, /give the phone's code or device id/],
    [["block", "12"], 2, /not a four-digit code or a device id/],
    [["phones", "extra"], 2, /takes no argument/],
  ]) {
    const r = await svc.quillo(...args);
    assert.equal(r.code, code, args.join(" "));
    assert.match(r.stderr, err, args.join(" "));
  }
  await svc.stop();
  const r = await svc.quillo("phones");
  assert.equal(r.code, 1);
  assert.match(r.stderr, /no quillo service is running/);
});

test("a second service for the same user does not start", async (t) => {
  const { svc } = await running(t);
  const r = await new Promise((resolve) =>
    execFile(QUILLO_BIN, ["--headless"], { env: svc.env, timeout: 10000 }, (err, stdout, stderr) =>
      resolve({ code: err ? err.code : 0, stderr }),
    ),
  );
  assert.equal(r.code, 1);
  assert.match(r.stderr, /another quillo is already running/);
  await until(() => svc.logLines().filter((l) => l.startsWith("started ")).length === 1, "one start");
});
