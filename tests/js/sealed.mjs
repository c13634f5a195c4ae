// The sealed link between computer and phone, in Node (WebCrypto), for tests
// and benchmarks: key derivation, frames, the old-key notice, application
// payloads and blob pieces, plus scripted computer and phone clients that
// speak to a relay over real WebSockets (the `ws` package).
//
//   const key = await deriveKey("abcdefghijkmnopqrstuvw");
//   const frame = await seal(key, 7, encodeMessage({ t: "hello" }));
//   const { id, plaintext } = await open(key, frame);   // null if it does not open
//   decodePayload(plaintext)   // {kind: 0, msg} or {kind: 1, header, body}
//
//   const mac = await ScriptedComputer.connect(relay.wsUrl);    // claims a fresh room
//   const phone = await ScriptedPhone.connect(relay.wsUrl, mac.room, mac.pairingKey);
//   await phone.send({ t: "hello", dev: "..." });
//   const { id, msg } = await mac.nextMessage();
//
// Layouts: frame = [phone id][12-byte nonce][ciphertext][16-byte tag], no AAD;
// key = HKDF-SHA256(UTF-8 pairing key, salt "quillo-sealed-link-v1", info "e2e");
// join token = the same HKDF with info "join" (32 bytes, base64url), sent as the
// phone's first message; the computer tells the relay SHA-256 of it;
// payload = 0x00 + JSON, or 0x01 + 4-byte big-endian header length + JSON header + body.

import { createHash, webcrypto } from "node:crypto";
import { readFileSync } from "node:fs";
import WebSocket from "ws";

const subtle = webcrypto.subtle;
const utf8 = new TextEncoder();
const fromUtf8 = new TextDecoder();

export const ALPHABET = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
export const ROOM_LENGTH = 32;
export const CREDENTIAL_LENGTH = 44;
export const PAIRING_KEY_LENGTH = 22;
// The sealing constants and a worked example, shared with the C++ unit tests.
export const VECTOR = JSON.parse(readFileSync(new URL("../vectors/seal.json", import.meta.url), "utf8"));
export const SALT = VECTOR.salt;
export const INFO = VECTOR.info;
export const JOIN_INFO = VECTOR.joinInfo;
export const OLD_KEY_MARK = VECTOR.oldKeyMark;
export const NONCE_BYTES = 12;
export const TAG_BYTES = VECTOR.tagBytes;
export const FRAME_HEADER = VECTOR.frameHeaderBytes; // phone id + nonce
export const MIN_FRAME = FRAME_HEADER + TAG_BYTES; // 29: an empty plaintext
export const CLOSE_BAD_KEY = 4001;
export const CLOSE_NO_JOIN = 4003;
export const PIECE_BYTES = 409600;
export const MAX_MESSAGE_BYTES = 8 * 1024 * 1024;
export const WAIT_MS = 10000; // how long the clients below wait for a message before failing

/** A random string over the pairing alphabet (rooms: 32, credentials: 44, pairing keys: 22). */
export function randomToken(length) {
  const out = [];
  while (out.length < length) {
    for (const b of webcrypto.getRandomValues(new Uint8Array(length))) {
      if (b < 4 * ALPHABET.length && out.length < length) out.push(ALPHABET[b % ALPHABET.length]);
    }
  }
  return out.join("");
}

// -- sealing ----------------------------------------------------------------

/** The AES-256-GCM key for a pairing key (extractable, so tests can compare bytes). */
export async function deriveKey(pairingKey) {
  const ikm = await subtle.importKey("raw", utf8.encode(pairingKey), "HKDF", false, ["deriveKey"]);
  return subtle.deriveKey(
    { name: "HKDF", hash: "SHA-256", salt: utf8.encode(SALT), info: utf8.encode(INFO) },
    ikm,
    { name: "AES-GCM", length: 256 },
    true,
    ["encrypt", "decrypt"],
  );
}

/** The join token for a pairing key, base64url without padding. */
export async function joinToken(pairingKey) {
  const ikm = await subtle.importKey("raw", utf8.encode(pairingKey), "HKDF", false, ["deriveBits"]);
  const bits = await subtle.deriveBits({ name: "HKDF", hash: "SHA-256", salt: utf8.encode(SALT), info: utf8.encode(JOIN_INFO) }, ikm, 256);
  return Buffer.from(bits).toString("base64url");
}

/** What the computer tells the relay: base64url of SHA-256 of the token's bytes. */
export async function joinVerifier(pairingKey) {
  return createHash("sha256").update(Buffer.from(await joinToken(pairingKey), "base64url")).digest("base64url");
}

/** The raw 32 key bytes, as lower-case hex. */
export async function keyHex(key) {
  return Buffer.from(await subtle.exportKey("raw", key)).toString("hex");
}

/** A frame: [id][nonce][ciphertext][tag]. `nonce` is random unless given (test vectors). */
export async function seal(key, id, plaintext, nonce = webcrypto.getRandomValues(new Uint8Array(NONCE_BYTES))) {
  const box = new Uint8Array(await subtle.encrypt({ name: "AES-GCM", iv: nonce }, key, plaintext));
  const frame = new Uint8Array(1 + NONCE_BYTES + box.length);
  frame[0] = id;
  frame.set(nonce, 1);
  frame.set(box, 1 + NONCE_BYTES);
  return frame;
}

/** Opens a frame: {id, plaintext}, or null when it is too short or does not verify. */
export async function open(key, frame) {
  const bytes = toBytes(frame);
  if (bytes.length < MIN_FRAME) return null;
  try {
    const iv = bytes.subarray(1, 1 + NONCE_BYTES);
    const plain = await subtle.decrypt({ name: "AES-GCM", iv }, key, bytes.subarray(1 + NONCE_BYTES));
    return { id: bytes[0], plaintext: new Uint8Array(plain) };
  } catch {
    return null;
  }
}

/** The unsealed 7-byte notice a computer sends for a frame it cannot open. */
export function keyNotice(id) {
  return Uint8Array.from([id, 0xff, ...utf8.encode(OLD_KEY_MARK)]);
}

export function isKeyNotice(bytes) {
  const b = toBytes(bytes);
  return b.length === 2 + OLD_KEY_MARK.length && b[1] === 0xff && fromUtf8.decode(b.subarray(2)) === OLD_KEY_MARK;
}

// -- application payloads ---------------------------------------------------

/** Kind 0x00: one JSON object. */
export function encodeMessage(msg) {
  const json = utf8.encode(JSON.stringify(msg));
  const out = new Uint8Array(1 + json.length);
  out.set(json, 1);
  return out;
}

/** Kind 0x01: one blob piece. */
export function encodePiece(header, body = new Uint8Array(0)) {
  const json = utf8.encode(JSON.stringify(header));
  const out = new Uint8Array(5 + json.length + body.length);
  out[0] = 0x01;
  new DataView(out.buffer).setUint32(1, json.length);
  out.set(json, 5);
  out.set(body, 5 + json.length);
  return out;
}

/** The pieces a computer sends for a blob reply, in order (a failure piece for an empty blob). */
export function blobPieces(rid, data, mime, extra = {}) {
  const bytes = data ? toBytes(data) : new Uint8Array(0);
  if (bytes.length === 0) return [encodePiece({ t: "blob", rid, ok: false })];
  const n = Math.ceil(bytes.length / PIECE_BYTES);
  const pieces = [];
  for (let i = 0; i < n; i++) {
    const header = { t: "blob", rid, ok: true, mime, i, n, size: bytes.length, ...extra };
    pieces.push(encodePiece(header, bytes.subarray(i * PIECE_BYTES, (i + 1) * PIECE_BYTES)));
  }
  return pieces;
}

/** {kind: 0, msg} | {kind: 1, header, body} | null for anything malformed. */
export function decodePayload(plaintext) {
  const p = toBytes(plaintext);
  try {
    if (p[0] === 0x00) {
      const msg = JSON.parse(fromUtf8.decode(p.subarray(1)));
      return msg && typeof msg === "object" && !Array.isArray(msg) ? { kind: 0, msg } : null;
    }
    if (p[0] === 0x01 && p.length >= 5) {
      const length = new DataView(p.buffer, p.byteOffset + 1, 4).getUint32(0);
      if (5 + length > p.length) return null;
      const header = JSON.parse(fromUtf8.decode(p.subarray(5, 5 + length)));
      return { kind: 1, header, body: p.subarray(5 + length) };
    }
  } catch {}
  return null;
}

/**
 * Reassembles blob pieces per "rid". push() returns null until the last piece
 * of a blob arrives, then {rid, ok, header, data} (data null when ok is false).
 * Throws on pieces out of order or sizes that do not add up.
 */
export class BlobAssembler {
  #open = new Map();

  push(header, body) {
    const { rid } = header;
    if (header.ok !== true) {
      this.#open.delete(rid);
      return { rid, ok: false, header, data: null };
    }
    if (header.i === 0) this.#open.set(rid, { header, parts: [], got: 0, next: 0 });
    const blob = this.#open.get(rid);
    if (!blob || header.i !== blob.next || header.n !== blob.header.n) throw new Error(`blob ${rid}: piece ${header.i} out of order`);
    blob.parts.push(Uint8Array.from(body));
    blob.got += body.length;
    blob.next += 1;
    if (blob.next < header.n) return null;
    this.#open.delete(rid);
    if (blob.got !== header.size) throw new Error(`blob ${rid}: ${blob.got} bytes, header says ${header.size}`);
    return { rid, ok: true, header: blob.header, data: Buffer.concat(blob.parts) };
  }
}

// -- WebSocket clients --------------------------------------------------------

/**
 * Opens a WebSocket. Resolves {ws, inbox} when it opens, or {status} when the
 * upgrade is refused with an HTTP status (the socket is then never opened).
 */
export function dial(url, headers = {}) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(url, { maxPayload: 64 * 1024 * 1024, headers });
    const inbox = new Inbox(ws); // attached before "open": no message can slip past
    ws.once("open", () => resolve({ ws, inbox }));
    ws.once("unexpected-response", (req, res) => {
      res.resume();
      resolve({ status: res.statusCode });
      ws.terminate();
    });
    ws.once("error", reject);
  });
}

/**
 * Everything a socket receives, in order, for awaiting: text as strings,
 * binary as Uint8Array, and the close as {close: code, reason}.
 */
export class Inbox {
  #items = [];
  #waiters = [];

  /** Fed by `ws` when given, else by push(). */
  constructor(ws = null) {
    ws?.on("message", (data, isBinary) => this.push(isBinary ? new Uint8Array(Buffer.concat([].concat(data))) : data.toString()));
    ws?.on("close", (code, reason) => this.push({ close: code, reason: reason.toString() }));
  }

  push(item) {
    this.#items.push(item);
    for (const waiter of [...this.#waiters]) waiter();
  }

  /** The next item that matches (earlier ones that do not are dropped). Fails after `ms`. */
  next(match = () => true, ms = WAIT_MS) {
    return this.#wait(() => {
      while (this.#items.length) {
        const item = this.#items.shift();
        if (match(item)) return { item };
      }
      return null;
    }, ms);
  }

  /** Removes the first item that matches, leaving the others in place. Fails after `ms`. */
  take(match, ms = WAIT_MS) {
    return this.#wait(() => {
      const i = this.#items.findIndex(match);
      return i < 0 ? null : { item: this.#items.splice(i, 1)[0] };
    }, ms);
  }

  // Runs pick now and on every push until it finds an item ({item}) or `ms` pass.
  #wait(pick, ms) {
    return new Promise((resolve, reject) => {
      const look = () => {
        const found = pick();
        if (!found) return;
        done();
        resolve(found.item);
      };
      const timer = setTimeout(() => {
        done();
        reject(new Error(`no matching message within ${ms} ms`));
      }, ms);
      const done = () => {
        clearTimeout(timer);
        this.#waiters = this.#waiters.filter((w) => w !== look);
      };
      this.#waiters.push(look);
      look();
    });
  }

  /** The next JSON text message whose "t" is `t`. */
  json(t, ms) {
    return this.next((m) => typeof m === "string" && m.startsWith("{") && JSON.parse(m).t === t, ms).then(JSON.parse);
  }

  binary(ms) {
    return this.next((m) => m instanceof Uint8Array, ms);
  }

  closed(ms) {
    return this.next((m) => typeof m === "object" && m !== null && "close" in m, ms);
  }

  /** Items received and not yet taken. */
  pending() {
    return [...this.#items];
  }
}

/** Resolves when the socket has closed (closing it first if asked). */
export function closeSocket(ws) {
  if (ws.readyState === WebSocket.CLOSED) return Promise.resolve();
  return new Promise((resolve) => {
    ws.once("close", resolve);
    ws.close();
  });
}

/**
 * A computer in a room: claims it with its credential, states its join
 * verifier (unless `verifier` is false, like computers from before), opens phones' frames,
 * answers "get" for the remote page with `page` (as the real computer does),
 * and hands every other opened message to nextMessage().
 */
export class ScriptedComputer {
  static async connect(wsUrl, {
    room = randomToken(ROOM_LENGTH),
    credential = randomToken(CREDENTIAL_LENGTH),
    pairingKey = randomToken(PAIRING_KEY_LENGTH),
    page = null, // {html: string|Uint8Array, ver: string}; null: "get" goes to nextMessage()
    verifier = true,
    messages = new Inbox(), // where opened messages go from the first one on
  } = {}) {
    const key = await deriveKey(pairingKey);
    const { ws, inbox, status } = await dial(`${wsUrl}/ws/mac?r=${room}&m=${credential}`);
    if (status) throw new Error(`relay refused the computer: HTTP ${status}`);
    const mac = new ScriptedComputer({ ws, inbox, room, credential, pairingKey, key, page, messages });
    if (verifier) {
      ws.send(JSON.stringify({ t: "_verifier", h: await joinVerifier(pairingKey) }));
      await mac.#enforced(wsUrl);
    }
    return mac;
  }

  // The relay stores the verifier a moment after it arrives; phones that come
  // sooner would get in unproven. Probes with a wrong token until one is refused,
  // taking the announcements of any probe that got in out of this inbox.
  async #enforced(wsUrl) {
    for (let tries = 0; tries < 100; tries++) {
      const probe = await dial(`${wsUrl}/ws/phone?r=${this.room}`);
      if (probe.status) return; // an unclaimed room: nothing to enforce
      probe.ws.send(JSON.stringify({ t: "_join", token: "A".repeat(43) }));
      const first = await probe.inbox.next((m) => typeof m === "object" || m.includes('"_id"'));
      if (typeof first === "object") return;
      const { id } = JSON.parse(first);
      await closeSocket(probe.ws);
      const announced = (on) => (m) => typeof m === "string" && m === JSON.stringify({ t: "_phone", id, on });
      await this.inbox.take(announced(true));
      await this.inbox.take(announced(false));
    }
    throw new Error("the relay never enforced the join verifier");
  }

  constructor({ ws, inbox, room, credential, pairingKey, key, page, messages = new Inbox() }) {
    Object.assign(this, { ws, inbox, room, credential, pairingKey, key, page });
    this.messages = messages; // opened JSON messages from phones: {id, msg}
    this.badFrames = 0;
    ws.on("message", (data, isBinary) => {
      if (isBinary) this.#frame(new Uint8Array(data));
    });
  }

  #opening = Promise.resolve(); // frames are opened in arrival order

  #frame(bytes) {
    this.#opening = this.#opening.then(async () => {
      const opened = await open(this.key, bytes);
      if (!opened) {
        this.badFrames += 1;
        if (bytes.length >= MIN_FRAME) this.sendRaw(keyNotice(bytes[0]));
        return;
      }
      const payload = decodePayload(opened.plaintext);
      if (!payload || payload.kind !== 0) return;
      const { msg } = payload;
      if (this.page && msg.t === "get" && msg.kind === "app") {
        const rid = Number.isInteger(msg.rid) ? msg.rid : 0;
        await this.sendBlob(opened.id, rid, toBytes(this.page.html), "text/html; charset=utf-8", { ver: this.page.ver });
        return;
      }
      this.messages.push({ id: opened.id, msg });
    });
  }

  /** The next opened JSON message from any phone: {id, msg}. */
  nextMessage(ms) {
    return this.messages.next(() => true, ms);
  }

  async send(id, msg) {
    this.sendRaw(await seal(this.key, id, encodeMessage(msg)));
  }

  async sendBlob(id, rid, data, mime, extra) {
    for (const piece of blobPieces(rid, data, mime, extra)) this.sendRaw(await seal(this.key, id, piece));
  }

  sendRaw(bytes) {
    if (this.ws.readyState === WebSocket.OPEN) this.ws.send(bytes);
  }

  close() {
    return closeSocket(this.ws);
  }
}

/**
 * A phone in a room: proves the key with "_join", knows its id from "_id",
 * seals and opens frames. A relay that closes the socket instead rejects
 * connect() with an error whose `code` is the close code.
 */
export class ScriptedPhone {
  static async connect(wsUrl, room, pairingKey, { headers = {} } = {}) {
    const { ws, inbox, status } = await dial(`${wsUrl}/ws/phone?r=${room}`, headers);
    if (status) throw new Error(`relay refused the phone: HTTP ${status}`);
    const key = await deriveKey(pairingKey);
    ws.send(JSON.stringify({ t: "_join", token: await joinToken(pairingKey) }));
    const first = await inbox.next((m) => (typeof m === "string" && m.includes('"_id"')) || (m && typeof m === "object" && "close" in m));
    if (typeof first !== "string") throw Object.assign(new Error(`relay closed the phone: ${first.close} ${first.reason}`), { code: first.close });
    const { id } = JSON.parse(first);
    return new ScriptedPhone({ ws, inbox, key, id });
  }

  constructor({ ws, inbox, key, id }) {
    Object.assign(this, { ws, inbox, key, id });
    this.blobs = new BlobAssembler();
    this.sid = null; // of the latest "ready": commands carry it and a rising count, as the page's do
    this.n = 0;
    ws.on("message", (data, isBinary) => {
      if (!isBinary) return;
      const bytes = new Uint8Array(Buffer.concat([].concat(data)));
      this.#opening = this.#opening.then(async () => {
        const opened = bytes.length >= MIN_FRAME ? await open(this.key, bytes) : null;
        const payload = opened && decodePayload(opened.plaintext);
        if (payload?.kind === 0 && payload.msg.t === "ready" && typeof payload.msg.sid === "string") {
          this.sid = payload.msg.sid;
          this.n = 0;
        }
      });
    });
  }

  #opening = Promise.resolve(); // frames received so far, opened in order for their "ready"

  /** Sends msg sealed; a command gets the session id and the next count (see stamp). */
  async send(msg) {
    await this.#opening;
    this.ws.send(await seal(this.key, this.id, encodeMessage(this.stamp(msg))));
  }

  /** msg as the page sends it: "hello" and the page request as they are, any other command with
   *  the latest session id and the next count; a message that has a "sid" is left alone. */
  stamp(msg) {
    const exempt = msg.t === "hello" || (msg.t === "get" && msg.kind === "app");
    if (exempt || !this.sid || "sid" in msg) return msg;
    return { ...msg, sid: this.sid, n: ++this.n };
  }

  /** Exactly these bytes, as a replaying relay would send them again. */
  sendRaw(bytes) {
    this.ws.send(bytes);
  }

  /** The next sealed payload from the computer, opened and decoded: {kind, msg} or {kind, header, body}. */
  async nextPayload(ms) {
    for (;;) {
      const bytes = await this.inbox.binary(ms);
      const opened = await open(this.key, bytes);
      const payload = opened && decodePayload(opened.plaintext);
      if (payload) return payload;
    }
  }

  /** Sends "get" and reassembles the reply: {ok, header, data}. */
  async fetchBlob(request, ms) {
    await this.send(request);
    for (;;) {
      const p = await this.nextPayload(ms);
      if (p.kind !== 1 || p.header.rid !== request.rid) continue;
      const blob = this.blobs.push(p.header, p.body);
      if (blob) return blob;
    }
  }

  close() {
    return closeSocket(this.ws);
  }
}

export function toBytes(data) {
  if (typeof data === "string") return utf8.encode(data);
  if (data instanceof Uint8Array) return data;
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  return new Uint8Array(data);
}

export function hex(bytes) {
  return Buffer.from(toBytes(bytes)).toString("hex");
}
