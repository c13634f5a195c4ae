// The relay's contract with the computer and the phones, against the worker
// on the local Workers runtime.

import assert from "node:assert/strict";
import { request } from "node:http";
import { after, before, describe, test } from "node:test";
import { startRelay } from "../js/relay-harness.mjs";
import {
  CREDENTIAL_LENGTH,
  MAX_MESSAGE_BYTES,
  ROOM_LENGTH,
  CLOSE_BAD_KEY,
  CLOSE_NO_JOIN,
  PAIRING_KEY_LENGTH,
  ScriptedComputer,
  closeSocket,
  dial,
  joinToken,
  joinVerifier,
  keyNotice,
  randomToken,
} from "../js/sealed.mjs";

let relay;
before(async () => {
  relay = await startRelay();
});
after(() => relay.stop());

const macUrl = (room, credential) => `${relay.wsUrl}/ws/mac?r=${room}&m=${credential}`;
const phoneUrl = (room) => `${relay.wsUrl}/ws/phone?r=${room}`;

// A computer in a fresh room, with its first "_phones" already taken.
async function computer(options) {
  const mac = await ScriptedComputer.connect(relay.wsUrl, options);
  assert.deepEqual(await mac.inbox.json("_phones"), { t: "_phones", ids: [] });
  return mac;
}

const joinMessage = async (pairingKey) => JSON.stringify({ t: "_join", token: await joinToken(pairingKey) });

// A phone socket that has joined the computer's room and read its "_id" and "_mac".
async function phone(computer, headers) {
  const { ws, inbox, status } = await dial(phoneUrl(computer.room), headers);
  assert.equal(status, undefined, `phone refused with ${status}`);
  ws.send(await joinMessage(computer.pairingKey));
  const { id } = await inbox.json("_id");
  const mac = await inbox.json("_mac");
  return { ws, inbox, id, macOn: mac.on };
}

function frameFrom(id, ...rest) {
  return Uint8Array.from([id, ...rest]);
}

describe("pages", () => {
  test("/ answers the probe, with or without a pairing", async () => {
    for (const query of ["", `?r=${randomToken(32)}&k=${randomToken(22)}`, "?r=x&k=y"]) {
      const res = await fetch(`${relay.url}/${query}`);
      assert.equal(res.status, 200);
      assert.match(res.headers.get("content-type"), /^text\/html/);
      assert.ok((await res.text()).includes("VOVAZU.VIZ"));
    }
    assert.equal((await fetch(`${relay.url}/`, { method: "HEAD" })).status, 200);
  });

  test("the manifest starts a home-screen app in its room, never with a pairing key", async () => {
    const room = randomToken(32);
    const key = randomToken(22);
    for (const query of [`?r=${room}`, `?r=${room}&k=${key}`]) {
      const text = await (await fetch(`${relay.url}/manifest.webmanifest${query}`)).text();
      assert.equal(JSON.parse(text).start_url, `/?r=${room}`);
      assert.equal(JSON.parse(text).display, "standalone");
      assert.ok(!text.includes(key));
    }
    const page = await (await fetch(`${relay.url}/?r=${room}&k=${key}`)).text();
    assert.ok(!page.includes(key), "the loader page never repeats a key sent to the relay");
    const bare = await (await fetch(`${relay.url}/manifest.webmanifest?r=bad`)).json();
    assert.equal(bare.start_url, "/");
  });

  test("icons are PNGs of their stated size", async () => {
    for (const size of [180, 192, 512]) {
      const res = await fetch(`${relay.url}/icon-${size}.png`);
      assert.equal(res.headers.get("content-type"), "image/png");
      const png = Buffer.from(await res.arrayBuffer());
      assert.deepEqual([...png.subarray(1, 4)], [...Buffer.from("PNG")]);
      assert.equal(png.readUInt32BE(16), size);
      assert.equal(png.readUInt32BE(20), size);
    }
  });

  test("a Host that is no host name never reaches the page's policy", async () => {
    const get = (host) => new Promise((resolve, reject) => {
      request({ host: "127.0.0.1", port: relay.port, path: "/", headers: { Host: host } }, (res) => {
        res.resume();
        resolve({ status: res.statusCode, csp: res.headers["content-security-policy"] });
      }).on("error", reject).end();
    });
    for (const bad of ["evil;script-src *", "a'b", "a\"b", "a b"]) assert.equal((await get(bad)).status, 400, bad);
    const good = await get(`localhost:${relay.port}`);
    assert.equal(good.status, 200);
    assert.match(good.csp, new RegExp(`connect-src 'self' data: blob: wss://localhost:${relay.port} `));
  });

  test("other paths and methods are refused", async () => {
    assert.equal((await fetch(`${relay.url}/nothing`)).status, 404);
    assert.equal((await fetch(`${relay.url}/`, { method: "POST", body: "x" })).status, 405);
    // A plain GET of an endpoint with good items is no WebSocket.
    assert.equal((await fetch(`${relay.url}/ws/phone?r=${randomToken(32)}`)).status, 426);
  });
});

describe("claiming a room", () => {
  test("malformed room or credential: 400 and no room", async () => {
    const room = randomToken(ROOM_LENGTH);
    const cred = randomToken(CREDENTIAL_LENGTH);
    const cases = [
      ["mac, room one short", macUrl(room.slice(1), cred)],
      ["mac, room one long", macUrl(room + "a", cred)],
      ["mac, room with l (not in the alphabet)", macUrl("l" + room.slice(1), cred)],
      ["mac, room with 0", macUrl("0" + room.slice(1), cred)],
      ["mac, room with an escaped space", macUrl("%20" + room.slice(1), cred)],
      ["mac, room with a multi-byte character", macUrl("%C3%A9" + room.slice(1), cred)],
      ["mac, no room", `${relay.wsUrl}/ws/mac?m=${cred}`],
      ["mac, credential one short", macUrl(room, cred.slice(1))],
      ["mac, credential with O", macUrl(room, "O" + cred.slice(1))],
      ["mac, no credential", `${relay.wsUrl}/ws/mac?r=${room}`],
      ["phone, room with I", phoneUrl("I" + room.slice(1))],
      ["phone, empty room", phoneUrl("")],
    ];
    for (const [name, url] of cases) assert.equal((await dial(url)).status, 400, name);
    // None of them made the room: a phone is still turned away from it.
    assert.equal((await dial(phoneUrl(room))).status, 404);
  });

  test("the first credential owns the room; another one gets 403 and no socket", async () => {
    const mac = await computer();
    const intruder = await dial(macUrl(mac.room, randomToken(CREDENTIAL_LENGTH)));
    assert.equal(intruder.status, 403);
    assert.equal(intruder.ws, undefined);
    // The owner was not disturbed.
    mac.sendRaw(Uint8Array.of(9));
    assert.equal(mac.ws.readyState, mac.ws.OPEN);
    await mac.close();
    // Still owned after the owner left.
    assert.equal((await dial(macUrl(mac.room, randomToken(CREDENTIAL_LENGTH)))).status, 403);
  });

  test("the owner's new connection replaces the old one, which is told to back off; phones greet again", async () => {
    const first = await computer();
    const p = await phone(first);
    assert.equal(p.macOn, true);
    await first.inbox.json("_phone");

    const second = await ScriptedComputer.connect(relay.wsUrl, { room: first.room, credential: first.credential });
    assert.deepEqual(await second.inbox.json("_phones"), { t: "_phones", ids: [p.id] });
    // The computer lost its sessions with the old socket: the phone hears it leave and come back.
    const notes = [await p.inbox.json("_mac"), await p.inbox.json("_mac")];
    assert.deepEqual(notes, [
      { t: "_mac", on: false },
      { t: "_mac", on: true },
    ]);
    // The close frame arrives at once; the runtime ends the old TCP connection only when the
    // room next goes idle (~10 s), and only then does the client report the close.
    const closed = await first.inbox.closed(30000);
    assert.equal(closed.close, 4000);

    // Frames now go to the new connection only.
    assert.equal(first.ws.readyState, first.ws.CLOSED);
    p.ws.send(frameFrom(0, 1, 2, 3));
    assert.deepEqual([...(await second.inbox.binary())], [p.id, 1, 2, 3]);
    p.ws.send("ping");
    await p.inbox.next((m) => m === "pong");
    await closeSocket(p.ws);
    await second.close();
  });

  test("one client address claims at most 20 new rooms an hour; rooms it owns it always gets back", async () => {
    const from = (address) => ({ "CF-Connecting-IP": address });
    const made = [];
    for (let i = 0; i < 20; i++) {
      const room = randomToken(ROOM_LENGTH), credential = randomToken(CREDENTIAL_LENGTH);
      const { ws, status } = await dial(macUrl(room, credential), from("203.0.113.50"));
      assert.equal(status, undefined, `claim ${i + 1}`);
      made.push({ ws, room, credential });
    }
    assert.equal((await dial(macUrl(randomToken(ROOM_LENGTH), randomToken(CREDENTIAL_LENGTH)), from("203.0.113.50"))).status, 429);
    const other = await dial(macUrl(randomToken(ROOM_LENGTH), randomToken(CREDENTIAL_LENGTH)), from("203.0.113.51"));
    assert.equal(other.status, undefined, "another address claims as before");
    await closeSocket(made[0].ws);
    const back = await dial(macUrl(made[0].room, made[0].credential), from("203.0.113.50"));
    assert.equal(back.status, undefined, "coming back to its own room is no claim");
    await Promise.all([...made.slice(1).map((m) => m.ws), other.ws, back.ws].map(closeSocket));
  });

  test("a phone for a room no computer has claimed: 404", async () => {
    assert.equal((await dial(phoneUrl(randomToken(ROOM_LENGTH)))).status, 404);
  });
});

describe("in a room", () => {
  test("ping is answered pong on both endpoints", async () => {
    const mac = await computer();
    const p = await phone(mac);
    mac.ws.send("ping");
    p.ws.send("ping");
    assert.equal(await mac.inbox.next((m) => typeof m === "string" && !m.startsWith("{")), "pong");
    assert.equal(await p.inbox.next((m) => typeof m === "string"), "pong");
    await closeSocket(p.ws);
    await mac.close();
  });

  test("joins, leaves and the computer's presence are announced", async () => {
    const mac = await computer();
    const a = await phone(mac);
    assert.deepEqual(await mac.inbox.json("_phone"), { t: "_phone", id: a.id, on: true });
    const b = await phone(mac);
    assert.deepEqual(await mac.inbox.json("_phone"), { t: "_phone", id: b.id, on: true });
    assert.notEqual(a.id, b.id);

    await closeSocket(a.ws);
    assert.deepEqual(await mac.inbox.json("_phone"), { t: "_phone", id: a.id, on: false });

    await mac.close();
    assert.deepEqual(await b.inbox.json("_mac"), { t: "_mac", on: false });
    const c = await phone(mac); // joins while the computer is away
    assert.equal(c.macOn, false);

    const back = await ScriptedComputer.connect(relay.wsUrl, { room: mac.room, credential: mac.credential });
    // The list is a set: the runtime hands out sockets in no promised order.
    const { ids } = await back.inbox.json("_phones");
    assert.deepEqual(ids.sort((x, y) => x - y), [b.id, c.id].sort((x, y) => x - y));
    assert.deepEqual(await b.inbox.json("_mac"), { t: "_mac", on: true });
    assert.deepEqual(await c.inbox.json("_mac"), { t: "_mac", on: true });
    await Promise.all([closeSocket(b.ws), closeSocket(c.ws)]);
    await back.close();
  });

  test("frames are routed by id, and a phone cannot pose as another", async () => {
    const mac = await computer();
    const a = await phone(mac);
    const b = await phone(mac);

    // Phone -> computer: whatever first byte a phone writes, the computer sees its true id.
    // Two sockets: the relay promises no order between them.
    a.ws.send(frameFrom(b.id, 0xaa, 0xbb));
    b.ws.send(frameFrom(0, 0xcc));
    const got = [[...(await mac.inbox.binary())], [...(await mac.inbox.binary())]];
    got.sort((x, y) => x.length - y.length);
    assert.deepEqual(got, [
      [b.id, 0xcc],
      [a.id, 0xaa, 0xbb],
    ]);

    // Computer -> phone: delivered whole, id byte first, to that phone only.
    mac.sendRaw(frameFrom(b.id, 1, 2, 3));
    mac.sendRaw(keyNotice(a.id));
    assert.deepEqual([...(await b.inbox.binary())], [b.id, 1, 2, 3]);
    assert.deepEqual([...(await a.inbox.binary())], [...keyNotice(a.id)]);
    a.ws.send("ping");
    await a.inbox.next((m) => m === "pong");
    assert.ok(!a.inbox.pending().some((m) => m instanceof Uint8Array), "phone a got b's frame");

    // Empty messages carry no id: dropped, the sockets stay up.
    a.ws.send(new Uint8Array(0));
    mac.sendRaw(new Uint8Array(0));
    a.ws.send(frameFrom(0, 7));
    assert.deepEqual([...(await mac.inbox.binary())], [a.id, 7]);

    await Promise.all([closeSocket(a.ws), closeSocket(b.ws)]);
    await mac.close();
  });

  test("a frame for a phone that is not here brings the computer a fresh list", async () => {
    const mac = await computer();
    const a = await phone(mac);
    await mac.inbox.json("_phone");
    mac.sendRaw(frameFrom(a.id === 200 ? 201 : 200, 1));
    assert.deepEqual(await mac.inbox.json("_phones"), { t: "_phones", ids: [a.id] });
    await closeSocket(a.ws);
    await mac.close();
  });

  test("8 MiB passes both ways; one byte more closes the sender with 1009", async () => {
    const mac = await computer();
    const a = await phone(mac);
    await mac.inbox.json("_phone");

    const big = new Uint8Array(MAX_MESSAGE_BYTES).fill(0x5a);
    big[0] = a.id;
    mac.sendRaw(big);
    const atPhone = await a.inbox.binary();
    assert.equal(atPhone.length, MAX_MESSAGE_BYTES);
    assert.equal(atPhone[0], a.id);
    a.ws.send(big);
    assert.equal((await mac.inbox.binary()).length, MAX_MESSAGE_BYTES);

    a.ws.send(new Uint8Array(MAX_MESSAGE_BYTES + 1));
    assert.equal((await a.inbox.closed()).close, 1009);
    assert.deepEqual(await mac.inbox.json("_phone"), { t: "_phone", id: a.id, on: false });

    mac.sendRaw(new Uint8Array(MAX_MESSAGE_BYTES + 1));
    assert.equal((await mac.inbox.closed()).close, 1009);
  });
});

describe("phone ids", () => {
  test("a just-freed id is not handed out again at once", async () => {
    const mac = await computer();
    const a = await phone(mac);
    const b = await phone(mac);
    await closeSocket(a.ws);
    const c = await phone(mac);
    assert.ok(![a.id, b.id].includes(c.id), `id ${c.id} reused`);
    await Promise.all([closeSocket(b.ws), closeSocket(c.ws)]);
    await mac.close();
  });

  test("255 phones fit; the 256th is refused with a reason; a freed place is reusable", async () => {
    const mac = await computer();
    const phones = [];
    for (let i = 0; i < 255; i++) phones.push(await phone(mac));
    const ids = phones.map((p) => p.id);
    assert.equal(new Set(ids).size, 255);
    assert.ok(ids.every((id) => id >= 1 && id <= 255));

    const extra = await dial(phoneUrl(mac.room));
    extra.ws.send(await joinMessage(mac.pairingKey));
    const refusal = await extra.inbox.closed();
    assert.equal(refusal.close, 1013);
    assert.match(refusal.reason, /full/);

    await closeSocket(phones[100].ws);
    const again = await phone(mac);
    assert.equal(again.id, phones[100].id); // the only free id
    await Promise.all([...phones.filter((_, i) => i !== 100), again].map((p) => closeSocket(p.ws)));
    await mac.close();
  });
});

describe("joining", () => {
  const from = (address) => ({ "CF-Connecting-IP": address });
  const textsOf = (inbox) => inbox.pending().filter((m) => typeof m === "string" && m.startsWith("{"));

  test("an unproven socket gets nothing and passes nothing on; a wrong token gets 4001, none 4003", async () => {
    const mac = await computer();
    const keyless = await dial(phoneUrl(mac.room));
    const wrong = await dial(phoneUrl(mac.room));
    keyless.ws.send(frameFrom(0, 1, 2, 3));
    keyless.ws.send(JSON.stringify({ t: "_join", token: "not base64!" }));
    wrong.ws.send(await joinMessage(randomToken(PAIRING_KEY_LENGTH)));
    assert.equal((await wrong.inbox.closed()).close, CLOSE_BAD_KEY);

    // A proven phone joins meanwhile; the computer sees it and nothing from the others.
    const good = await phone(mac);
    assert.deepEqual(await mac.inbox.json("_phone"), { t: "_phone", id: good.id, on: true });
    mac.ws.send(JSON.stringify({ t: "_verifier", h: await joinVerifier(mac.pairingKey) })); // unchanged: no effect
    await mac.close();
    await good.inbox.json("_mac");

    const started = Date.now();
    const expired = await keyless.inbox.closed(10000);
    assert.equal(expired.close, CLOSE_NO_JOIN);
    assert.ok(Date.now() - started < 6000);
    assert.deepEqual(keyless.inbox.pending(), [], "nothing reached the unproven socket");
    assert.deepEqual(textsOf(mac.inbox).map((m) => JSON.parse(m).t).filter((t) => t === "_phone"), []);
    assert.ok(!mac.inbox.pending().some((m) => m instanceof Uint8Array), "its frame was dropped");
    await closeSocket(good.ws);
  });

  test("a new verifier replaces the old one; a room never given one admits phones at once", async () => {
    const mac = await computer();
    const newKey = randomToken(PAIRING_KEY_LENGTH);
    mac.ws.send(JSON.stringify({ t: "_verifier", h: await joinVerifier(newKey) }));
    const old = await dial(phoneUrl(mac.room));
    old.ws.send(await joinMessage(mac.pairingKey));
    assert.equal((await old.inbox.closed()).close, CLOSE_BAD_KEY);
    const fresh = await phone({ room: mac.room, pairingKey: newKey });
    await closeSocket(fresh.ws);
    await mac.close();

    // Computers from before send no verifier: phones get in as they always did.
    const before = await computer({ verifier: false });
    const { ws, inbox } = await dial(phoneUrl(before.room));
    assert.equal(typeof (await inbox.json("_id")).id, "number");
    await closeSocket(ws);
    await before.close();
  });

  test("255 keyless sockets do not keep a real phone out: 16 wait per room, 4 per address", async () => {
    const mac = await computer();
    const flood = await Promise.all(Array.from({ length: 255 }, () => dial(phoneUrl(mac.room), from("203.0.113.7"))));
    const closes = await Promise.all(flood.slice(4).map((f) => f.inbox.closed()));
    assert.ok(closes.every((c) => c.close === 1013), "beyond 4 from one address: 1013 at once");
    const real = await phone(mac, from("198.51.100.1"));
    assert.deepEqual(await mac.inbox.json("_phone"), { t: "_phone", id: real.id, on: true });

    await Promise.all(flood.map((f) => closeSocket(f.ws)));
    await closeSocket(real.ws);
    await mac.close();

    // In another room, four addresses fill the 16 waiting places; the next socket is turned away.
    const other = await computer();
    const waiting = [];
    for (let a = 1; a <= 4; a++) for (let i = 0; i < 4; i++) waiting.push(await dial(phoneUrl(other.room), from(`192.0.2.${a}`)));
    const over = await dial(phoneUrl(other.room), from("192.0.2.99"));
    assert.equal((await over.inbox.closed()).close, 1013);
    assert.deepEqual(waiting.flatMap((w) => w.inbox.pending()), [], "the 16 still wait");
    await Promise.all(waiting.map((w) => closeSocket(w.ws)));
    await other.close();
  });
});
