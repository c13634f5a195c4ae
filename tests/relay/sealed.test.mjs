// The Node side of the sealed link (tests/js/sealed.mjs) that the relay tests, the loader
// tests and the integration tests speak: it must match the computer byte for byte.

import assert from "node:assert/strict";
import { test } from "node:test";
import { readFileSync } from "node:fs";
import {
  BlobAssembler,
  VECTOR,
  blobPieces,
  decodePayload,
  deriveKey,
  hex,
  isKeyNotice,
  joinToken,
  joinVerifier,
  keyHex,
  keyNotice,
  open,
  seal,
} from "../js/sealed.mjs";

test("key, join token and frame match the vector the computer's tests read", async () => {
  const key = await deriveKey(VECTOR.pairingKey);
  assert.equal(await keyHex(key), VECTOR.keyHex);
  assert.equal(await joinToken(VECTOR.pairingKey), VECTOR.joinToken);
  assert.equal(await joinVerifier(VECTOR.pairingKey), VECTOR.joinVerifier);
  const nonce = Buffer.from(VECTOR.nonceHex, "hex");
  const frame = await seal(key, VECTOR.id, Buffer.from(VECTOR.plaintextHex, "hex"), nonce);
  assert.equal(hex(frame), VECTOR.frameHex);
  assert.deepEqual(decodePayload((await open(key, frame)).plaintext), { kind: 0, msg: { t: "ping" } });
  assert.equal(hex(keyNotice(VECTOR.id)), VECTOR.oldKeyNoticeHex);
});

test("the loader and the phone page hold the same sealing constants", () => {
  const worker = readFileSync(new URL("../../resources/relay/worker.js", import.meta.url), "utf8");
  const page = readFileSync(new URL("../../resources/web/index.html", import.meta.url), "utf8");
  const constant = (text, name) => new RegExp(`const ${name} = "?([^";]+)"?;`).exec(text)?.[1];
  for (const [text, names] of [
    [worker, { salt: "HKDF_SALT", info: "HKDF_INFO", joinInfo: "JOIN_INFO", oldKeyMark: "OLD_KEY_MARK", frameHeaderBytes: "FRAME_HEADER" }],
    [page, { salt: "SEAL_SALT", info: "SEAL_INFO", joinInfo: "JOIN_INFO", oldKeyMark: "OLD_KEY_MARK", frameHeaderBytes: "FRAME_HEADER" }],
  ]) {
    for (const [field, name] of Object.entries(names)) assert.equal(constant(text, name), String(VECTOR[field]), name);
  }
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
