// The computer's relay link (tests/tools/relay_probe: the real link code on real sockets) against
// the relay worker on the local Workers runtime, with scripted phones speaking WebCrypto.
import { test } from "node:test";
import assert from "node:assert/strict";

import { startRelay } from "../js/relay-harness.mjs";
import {
  CLOSE_BAD_KEY,
  ScriptedComputer,
  ScriptedPhone,
  MAX_MESSAGE_BYTES,
  MIN_FRAME,
  deriveKey,
  open,
  randomToken,
  seal,
} from "../js/sealed.mjs";
import { Probe } from "./relay_probe.mjs";

const LINKED = /^relay: linked after \d+\.\ds$/;

async function linked(options) {
  const relay = await startRelay();
  const probe = await Probe.start(relay.host, options);
  return { relay, probe };
}

test("the link comes up, pings measure the round trip and phones are announced", async (t) => {
  const { relay, probe } = await linked();
  t.after(() => Promise.all([probe.stop(), relay.stop()]));

  await probe.log("relay: dialing (launch)");
  await probe.log(LINKED);
  await probe.seen((e) => e.ev === "up");
  await probe.seen((e) => e.ev === "phones" && e.ids.length === 0);
  const { ms } = await probe.seen((e) => e.ev === "rtt");
  assert.ok(ms >= 0 && ms < 1000, `rtt ${ms}`);

  const phone = await ScriptedPhone.connect(relay.wsUrl, probe.room, probe.token);
  await probe.seen((e) => e.ev === "phone" && e.id === phone.id && e.on === true);
  await phone.close();
  await probe.seen((e) => e.ev === "phone" && e.id === phone.id && e.on === false);
});

test("sealed frames make the round trip, 8 MiB included, and old keys get the notice", async (t) => {
  const { relay, probe } = await linked();
  t.after(() => Promise.all([probe.stop(), relay.stop()]));
  await probe.seen((e) => e.ev === "up");

  const phone = await ScriptedPhone.connect(relay.wsUrl, probe.room, probe.token);
  await phone.send({ t: "echo", text: "héllo" });
  assert.deepEqual(await phone.nextPayload(), { kind: 0, msg: { t: "echo", text: "héllo" } });

  // The largest frame the relay and the link carry, both ways.
  const big = new Uint8Array(MAX_MESSAGE_BYTES - MIN_FRAME);
  for (let i = 0; i < big.length; i += 65536) crypto.getRandomValues(big.subarray(i, i + 65536));
  phone.ws.send(await seal(phone.key, phone.id, big));
  await probe.seen((e) => e.ev === "msg" && e.len === big.length, 20000);
  const back = await phone.inbox.binary(20000);
  assert.equal(back.length, MAX_MESSAGE_BYTES);
  const opened = await open(phone.key, back);
  assert.ok(opened && Buffer.from(opened.plaintext).equals(Buffer.from(big)), "the echo opens to what was sent");

  // The computer told the relay its join verifier: a phone with another key does not get in.
  await assert.rejects(ScriptedPhone.connect(relay.wsUrl, probe.room, randomToken(22)), { code: CLOSE_BAD_KEY });
  assert.equal(probe.count((e) => e.ev === "msg"), 2, "nothing from the stale phone was delivered");
  await phone.close();
});

test("a room that belongs to another computer is refused and replaced", async (t) => {
  const relay = await startRelay();
  const room = randomToken(32);
  const owner = await ScriptedComputer.connect(relay.wsUrl, { room });
  const probe = await Probe.start(relay.host, { state: { room, macSecret: randomToken(44) } });
  t.after(() => Promise.all([probe.stop(), owner.close(), relay.stop()]));

  await probe.log("relay: room refused (403), making a new one");
  await probe.log("relay: link down (refused), dialing again in 1.0s");
  const { room: fresh } = await probe.seen((e) => e.ev === "room");
  assert.notEqual(fresh, room);
  assert.equal(fresh.length, 32);
  await probe.log(LINKED);
  assert.equal(probe.savedState().room, fresh, "the new room is saved");

  // Phones find the computer in its new room.
  const phone = await ScriptedPhone.connect(relay.wsUrl, fresh, probe.token);
  await phone.send({ t: "echo" });
  assert.deepEqual((await phone.nextPayload()).msg, { t: "echo" });
  await phone.close();
});

test("a newer connection for our room closes ours with 4000: we keep away 5 s, then take it back", async (t) => {
  const { relay, probe } = await linked();
  t.after(() => Promise.all([probe.stop(), relay.stop()]));
  await probe.seen((e) => e.ev === "up");

  const other = await ScriptedComputer.connect(relay.wsUrl, { room: probe.room, credential: probe.secret });
  t.after(() => other.ws.terminate());
  const down = await probe.log("relay: link down (closed 4000), dialing again in 5.0s");
  const retry = await probe.log("relay: dialing (retry)");
  const waited = retry.at - down.at;
  assert.ok(waited >= 4900 && waited < 6500, `dialled again after ${waited} ms`);
  await probe.seen((e) => e.ev === "log" && LINKED.test(e.line) && e.at > retry.at);
});

test("a redial in the middle of a transfer cuts the socket cleanly and links again", async (t) => {
  const { relay, probe } = await linked();
  t.after(() => Promise.all([probe.stop(), relay.stop()]));
  await probe.seen((e) => e.ev === "up");
  const phone = await ScriptedPhone.connect(relay.wsUrl, probe.room, probe.token);
  t.after(() => phone.ws.terminate());

  // relay_probe answers this with 40 sealed pieces of 409,600 bytes.
  await phone.send({ t: "bench", n: 40, size: 409600 });
  await phone.inbox.binary();
  probe.command("redial busy");
  await probe.log("relay: link down (busy), dialing again in 0.3s");
  const down = await probe.seen((e) => e.ev === "down");
  await probe.seen((e) => e.ev === "up" && e.at > down.at);
  await phone.send({ t: "echo" });
  assert.deepEqual((await phone.nextPayload()).msg, { t: "echo" });
});

test("a relay that goes away is a normal drop, then refused dials back off", async (t) => {
  const { relay, probe } = await linked();
  t.after(() => Promise.all([probe.stop(), relay.stop()]));
  await probe.seen((e) => e.ev === "up");

  await relay.stop();
  await probe.seen((e) => e.ev === "down");
  await probe.log(/^relay: link down \((read: |closed )/);
  await probe.log(/^relay: link down \(ended: Connection refused\), dialing again in 1\.7s$/);
});
