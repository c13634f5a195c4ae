// The Node side of the sealed link (tests/js/sealed.mjs) that the relay tests, the loader
// tests and the integration tests speak: it must match the computer byte for byte.

import assert from "node:assert/strict";
import { test } from "node:test";
import {
  BlobAssembler,
  blobPieces,
  decodePayload,
  deriveKey,
  hex,
  isKeyNotice,
  keyHex,
  keyNotice,
  open,
  seal,
} from "../js/sealed.mjs";

test("key and frame match the computer's test vector", async () => {
  const key = await deriveKey("abcdefghijkmnopqrstuvw");
  assert.equal(await keyHex(key), "8b5c84e975af02a8b40643442ad2106539446c90dd1bb901be83204f2b33140a");
  const nonce = Buffer.from("000102030405060708090a0b", "hex");
  const frame = await seal(key, 3, Buffer.from("007b2274223a2270696e67227d", "hex"), nonce);
  assert.equal(hex(frame), "03" + "000102030405060708090a0b" + "7b44cc1ab03a4225ee5120ba6ed54b91803e151157aa295bafcdb5c6af");
  assert.deepEqual(decodePayload((await open(key, frame)).plaintext), { kind: 0, msg: { t: "ping" } });
});

test("frames that do not open: too short, tampered, other key", async () => {
  const key = await deriveKey("abcdefghijkmnopqrstuvw");
  const empty = await seal(key, 1, new Uint8Array(0));
  assert.equal(empty.length, 29);
  assert.deepEqual((await open(key, empty)).plaintext, new Uint8Array(0));
  assert.equal(await open(key, empty.subarray(0, 28)), null);
  const tampered = Uint8Array.from(empty);
  tampered[20] ^= 1;
  assert.equal(await open(key, tampered), null);
  assert.equal(await open(await deriveKey("bcdefghijkmnopqrstuvwx"), empty), null);
});

test("old-key notice is exactly [id, 0xFF, QLKEY]", () => {
  assert.equal(hex(keyNotice(9)), "09ff514c4b4559");
  assert.ok(isKeyNotice(keyNotice(200)));
  assert.ok(!isKeyNotice(Uint8Array.from([9, 0xfe, 0x51, 0x4c, 0x4b, 0x45, 0x59])));
});

test("blob pieces: 409,600-byte bodies in order, reassembled whole; empty is one failure piece", () => {
  const data = Buffer.alloc(819201);
  for (let i = 0; i < data.length; i++) data[i] = i % 251;
  const pieces = blobPieces(4, data, "image/png", { ok: true, name: "a.png" }).map(decodePayload);
  assert.deepEqual(pieces.map((p) => [p.header.i, p.header.n, p.header.size, p.body.length]),
    [[0, 3, 819201, 409600], [1, 3, 819201, 409600], [2, 3, 819201, 1]]);
  assert.equal(pieces[0].header.name, "a.png");
  const assembler = new BlobAssembler();
  const results = pieces.map((p) => assembler.push(p.header, p.body));
  assert.deepEqual(results.slice(0, 2), [null, null]);
  assert.ok(results[2].data.equals(data));

  const [failure] = blobPieces(5, new Uint8Array(0), "image/png").map(decodePayload);
  assert.deepEqual(failure, { kind: 1, header: { t: "blob", rid: 5, ok: false }, body: new Uint8Array(0) });
});

test("malformed payloads decode to null", () => {
  for (const bytes of [[], [0x00], [0x00, 0x5b, 0x5d], [0x01, 0, 0, 0], [0x01, 0, 0, 0, 9, 0x7b], [0x02, 0x7b, 0x7d]]) {
    assert.equal(decodePayload(Uint8Array.from(bytes)), null, JSON.stringify(bytes));
  }
});
