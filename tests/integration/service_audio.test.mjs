// The volume slider and the level meter through the headless service, with a private pulseaudio:
// a phone's "vol" moves the sink, a change made with pactl comes back as a push, and a tone's
// level reaches a phone that asked for levels, with no monitor stream while nobody asks.
import { test } from "node:test";
import assert from "node:assert/strict";

import { startRelay } from "../js/relay-harness.mjs";
import { startPulse } from "../js/pulse.mjs";
import { ScriptedPhone } from "../js/sealed.mjs";
import { deviceId, nextMessage, startService, until } from "./service_harness.mjs";

// The next "vol" with volume v; the first status tick's push may come in between.
async function volAt(phone, v, ms) {
  for (;;) {
    const m = await nextMessage(phone, "vol", ms);
    if (m.v === v) return m;
  }
}

async function admitted(relay, svc) {
  const phone = await ScriptedPhone.connect(relay.wsUrl, svc.room, svc.key);
  await phone.send({ t: "hello", name: "Phone", dev: deviceId() });
  const { code } = await nextMessage(phone, "approve");
  assert.equal((await svc.quillo("allow", code)).code, 0);
  return phone;
}

test("volume and level meter against a real sound server", async (t) => {
  const pulse = await startPulse();
  const relay = await startRelay();
  const svc = await startService(relay, { env: pulse.env });
  t.after(async () => {
    await svc.stop();
    await relay.stop();
    await pulse.stop();
  });
  await svc.waitLog("sound server: connected");
  const phone = await admitted(relay, svc);
  const other = await admitted(relay, svc);
  t.after(() => (phone.close(), other.close()));
  assert.deepEqual(await nextMessage(phone, "vol"), { t: "vol", muted: false, dev: "Quillo", v: 100 });

  // The phone's own slider: the reply carries the new state, pactl agrees.
  await phone.send({ t: "vol", a: "set", v: 40 });
  assert.deepEqual(await volAt(phone, 40), { t: "vol", muted: false, dev: "Quillo", v: 40 });
  assert.deepEqual(await pulse.percents(), [40, 40]);
  await phone.send({ t: "vol", a: "mute" });
  assert.deepEqual(await volAt(phone, 40), { t: "vol", muted: true, dev: "Quillo", v: 40 });
  assert.equal(await pulse.pactl("get-sink-mute", pulse.sink), "Mute: yes\n");
  await phone.send({ t: "vol", a: "set", v: 100 });
  assert.deepEqual(await volAt(phone, 100), { t: "vol", muted: false, dev: "Quillo", v: 100 });

  // A change made elsewhere reaches the phones with the next status tick; the first phone is still
  // in its quiet time after its own slider moved, the other one is not.
  await pulse.pactl("set-sink-volume", pulse.sink, "70%");
  await volAt(other, 70, 4000);

  // Levels: the tone's level while it plays, and no monitor stream once nobody asks.
  assert.equal(await pulse.pactl("list", "short", "source-outputs"), "");
  await phone.send({ t: "meter", on: true });
  const player = pulse.play(0.5, 20);
  t.after(() => player.kill());
  await pulse.pactl("set-sink-volume", pulse.sink, "100%");
  const want = (20 * Math.log10(0.5) + 60) / 60;
  const lvl = await until(async () => {
    const m = await nextMessage(phone, "lvl", 10000);
    return Math.abs(m.v - want) < 0.02 && m;
  }, "the tone's level");
  assert.ok(lvl);
  assert.match(await pulse.pactl("list", "short", "source-outputs"), /\S/, "the meter listens");
  player.kill();
  await phone.send({ t: "meter", on: false });
  await until(async () => ((await pulse.pactl("list", "short", "source-outputs")) ?? "x").trim() === "", "no monitor stream");
});
