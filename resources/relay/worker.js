// Quillo relay.
//
// A computer running Quillo and its phones meet here in a "room". The relay
// passes their messages along and cannot read them: every binary message is
// sealed end to end (AES-256-GCM) with a key that only the computer and its
// phones know. The relay sees one unsealed byte in front of each message, the
// phone id, and routes by it.
//
// One Durable Object ("Room", bound as ROOMS) per room. It keeps on disk only
// the SHA-256 of the computer's credential, the last phone id handed out and
// an alarm that forgets the room after ROOM_TTL_MS without its computer.
// Sockets use the WebSocket Hibernation API, so an idle room costs nothing.
//
// Endpoints:
//   /ws/mac?r=ROOM&m=CREDENTIAL  the computer (first credential claims the room)
//   /ws/phone?r=ROOM             a phone (only in a claimed room)
//   /                            the loader page that phones open from the QR code
//
// This file is uploaded as it stands: no build step, no dependencies.

import { DurableObject } from "cloudflare:workers";

// Rooms, credentials and pairing keys are drawn from this alphabet (no 0/O, 1/l/I).
const ALPHABET = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
const ROOM_LENGTH = 32;
const CREDENTIAL_LENGTH = 44;
const PAIRING_KEY_LENGTH = 22;

const MAX_MESSAGE_BYTES = 8 * 1024 * 1024; // the computer's own socket limit
const MAX_PHONES = 255; // ids are one byte; 0 is never handed out
const ROOM_TTL_MS = 30 * 24 * 3600 * 1000; // forget a room 30 days after its computer was last seen
const PHONES_RESEND_MS = 1000; // at most one unasked "_phones" list per second

// Close codes the relay uses.
const CLOSE_REPLACED = 4000; // computer socket replaced: 4000 makes the computer wait before it dials again
const CLOSE_FORGOTTEN = 4004; // room forgotten after ROOM_TTL_MS without a computer
const CLOSE_TOO_BIG = 1009; // message over MAX_MESSAGE_BYTES
const CLOSE_FULL = 1013; // room already has MAX_PHONES phones

// ---------------------------------------------------------------------------
// Front door: checks every request before any room is touched, so that
// malformed or random names never create or wake a room.

export default {
  async fetch(request, env) {
    const url = new URL(request.url);
    switch (url.pathname) {
      case "/ws/mac":
        return toRoom(request, env, url, { m: CREDENTIAL_LENGTH });
      case "/ws/phone":
        return toRoom(request, env, url, {});
      default:
        return serveFile(request, url);
    }
  },
};

async function toRoom(request, env, url, extra) {
  const room = url.searchParams.get("r");
  if (!isToken(room, ROOM_LENGTH)) return plain(400, "Bad room.");
  for (const [name, length] of Object.entries(extra)) {
    if (!isToken(url.searchParams.get(name), length)) return plain(400, "Bad credential.");
  }
  if (request.headers.get("Upgrade")?.toLowerCase() !== "websocket") {
    return plain(426, "This address takes WebSocket connections only.");
  }
  return env.ROOMS.get(env.ROOMS.idFromName(room)).fetch(request);
}

const ALPHABET_SET = new Set(ALPHABET);

function isToken(value, length) {
  if (typeof value !== "string" || value.length !== length) return false;
  for (const c of value) if (!ALPHABET_SET.has(c)) return false;
  return true;
}

function plain(status, text) {
  return new Response(text + "\n", {
    status,
    headers: { "Content-Type": "text/plain; charset=utf-8", "Cache-Control": "no-store" },
  });
}

// ---------------------------------------------------------------------------
// The room.
//
// Per-socket state lives in the socket's attachment so that it survives
// hibernation: {role: "mac"} for the computer, {role: "phone", id} for a
// phone, {role: "stale"} for a replaced computer socket, plus gone: true once
// its leaving has been announced. Sockets are tagged "mac", or "phone" and
// "p<id>" so that routing by id is a tag look-up.

export class Room extends DurableObject {
  constructor(ctx, env) {
    super(ctx, env);
    // Keep-alives are answered by the runtime without waking the room.
    ctx.setWebSocketAutoResponse(new WebSocketRequestResponsePair("ping", "pong"));
    this.lastId = null; // last phone id handed out; loaded from storage on first join
    this.phonesSentAt = 0;
  }

  async fetch(request) {
    const url = new URL(request.url);
    if (url.pathname === "/ws/mac") return this.joinMac(url.searchParams.get("m"));
    return this.joinPhone();
  }

  // -- the computer ---------------------------------------------------------

  async joinMac(credential) {
    const hash = await sha256(credential);
    // No await between this read and the claim below: two first connections
    // cannot both claim the room.
    const owner = await this.ctx.storage.get("mac");
    if (owner && !sameBytes(owner, hash)) return plain(403, "This room belongs to another computer.");
    if (!owner) this.ctx.storage.put("mac", hash);
    this.ctx.storage.setAlarm(Date.now() + ROOM_TTL_MS);

    const old = this.mac();
    const [client, server] = Object.values(new WebSocketPair());
    this.ctx.acceptWebSocket(server, ["mac"]);
    server.serializeAttachment({ role: "mac" });
    if (old) {
      // The newer connection wins; the old one is usually dead already.
      old.serializeAttachment({ role: "stale", gone: true });
      closeQuietly(old, CLOSE_REPLACED, "replaced by a newer connection");
    } else {
      this.toPhones({ t: "_mac", on: true });
    }
    this.sendPhoneList(server);
    return new Response(null, { status: 101, webSocket: client });
  }

  mac() {
    return this.ctx.getWebSockets("mac").find((ws) => live(ws)?.role === "mac") ?? null;
  }

  fromMac(bytes) {
    if (bytes.byteLength < 1) return;
    const id = new Uint8Array(bytes)[0];
    const phone = this.phone(id);
    if (phone) send(phone, bytes);
    // The computer addressed a phone that is not here: its list is stale.
    else this.sendPhoneList(this.mac(), PHONES_RESEND_MS);
  }

  sendPhoneList(mac, minInterval = 0) {
    if (!mac || Date.now() - this.phonesSentAt < minInterval) return;
    this.phonesSentAt = Date.now();
    send(mac, JSON.stringify({ t: "_phones", ids: this.phones().map((p) => p.id) }));
  }

  // -- phones ---------------------------------------------------------------

  async joinPhone() {
    const stored = await this.ctx.storage.get(["mac", "lastId"]);
    // Unclaimed rooms are refused so that random names store nothing.
    if (!stored.get("mac")) return plain(404, "No computer has claimed this room.");
    this.lastId ??= stored.get("lastId") ?? 0;

    const [client, server] = Object.values(new WebSocketPair());
    const taken = new Set(this.phones().map((p) => p.id));
    if (taken.size >= MAX_PHONES) {
      // Accepted only to say why: an HTTP refusal carries no reason a browser can read.
      server.accept();
      server.close(CLOSE_FULL, `room is full (${MAX_PHONES} phones)`);
      return new Response(null, { status: 101, webSocket: client });
    }
    const id = nextFreeId(this.lastId, taken);
    this.lastId = id;
    this.ctx.storage.put("lastId", id);

    this.ctx.acceptWebSocket(server, ["phone", "p" + id]);
    server.serializeAttachment({ role: "phone", id });
    send(server, JSON.stringify({ t: "_id", id }));
    send(server, JSON.stringify({ t: "_mac", on: this.mac() !== null }));
    const mac = this.mac();
    if (mac) send(mac, JSON.stringify({ t: "_phone", id, on: true }));
    return new Response(null, { status: 101, webSocket: client });
  }

  // Connected phones as [{id, ws}], in join order.
  phones() {
    const list = [];
    for (const ws of this.ctx.getWebSockets("phone")) {
      const who = live(ws);
      if (who?.role === "phone") list.push({ id: who.id, ws });
    }
    return list;
  }

  phone(id) {
    if (id < 1) return null;
    return this.ctx.getWebSockets("p" + id).find((ws) => live(ws)?.role === "phone") ?? null;
  }

  fromPhone(id, bytes) {
    if (bytes.byteLength < 1) return;
    // A phone can never speak as another phone: the id byte is ours to write.
    new Uint8Array(bytes)[0] = id;
    const mac = this.mac();
    if (mac) send(mac, bytes);
  }

  toPhones(message) {
    const text = JSON.stringify(message);
    for (const { ws } of this.phones()) send(ws, text);
  }

  // -- events from the runtime ----------------------------------------------

  webSocketMessage(ws, message) {
    const who = live(ws);
    if (!who) return;
    const size = typeof message === "string" ? message.length : message.byteLength;
    if (size > MAX_MESSAGE_BYTES) {
      this.leave(ws);
      closeQuietly(ws, CLOSE_TOO_BIG, "message over 8 MiB");
      return;
    }
    if (typeof message === "string") {
      // "ping" normally never gets here (auto-response); other text is not ours to pass on.
      if (message === "ping") send(ws, "pong");
      return;
    }
    if (who.role === "mac") this.fromMac(message);
    else if (who.role === "phone") this.fromPhone(who.id, message);
  }

  webSocketClose(ws, code, reason) {
    this.leave(ws);
    closeQuietly(ws, code === 1005 || code === 1006 ? 1000 : code, reason);
  }

  webSocketError(ws) {
    this.leave(ws);
    // A socket that failed may have missed a notice: resend the truth.
    this.sendPhoneList(this.mac());
  }

  // Announces a socket's departure once, however many ways it ends.
  leave(ws) {
    const who = live(ws);
    if (!who) return;
    ws.serializeAttachment({ ...who, gone: true });
    if (who.role === "phone") {
      const mac = this.mac();
      if (mac) send(mac, JSON.stringify({ t: "_phone", id: who.id, on: false }));
    } else if (who.role === "mac") {
      this.toPhones({ t: "_mac", on: false });
      this.ctx.storage.setAlarm(Date.now() + ROOM_TTL_MS);
    }
  }

  // ROOM_TTL_MS after the computer was last seen: forget the room entirely.
  async alarm() {
    if (this.mac()) {
      this.ctx.storage.setAlarm(Date.now() + ROOM_TTL_MS);
      return;
    }
    for (const { ws } of this.phones()) {
      ws.serializeAttachment({ role: "phone", gone: true });
      closeQuietly(ws, CLOSE_FORGOTTEN, "room forgotten");
    }
    await this.ctx.storage.deleteAlarm();
    await this.ctx.storage.deleteAll();
    this.lastId = null;
  }
}

// The attachment of a socket that has not left yet, else null.
function live(ws) {
  const who = ws.deserializeAttachment();
  return who && !who.gone ? who : null;
}

// Rotates through 1..255 so that a just-freed id is not handed out again at once.
function nextFreeId(last, taken) {
  for (let step = 1; step <= MAX_PHONES; step++) {
    const id = ((last + step - 1) % MAX_PHONES) + 1;
    if (!taken.has(id)) return id;
  }
  throw new Error("no free phone id"); // callers check the count first
}

// A send to a socket that is closing is not an error worth failing the room for.
function send(ws, data) {
  try {
    ws.send(data);
  } catch {}
}

function closeQuietly(ws, code, reason) {
  try {
    ws.close(code, reason);
  } catch {}
}

async function sha256(text) {
  return crypto.subtle.digest("SHA-256", new TextEncoder().encode(text));
}

function sameBytes(a, b) {
  return a.byteLength === b.byteLength && crypto.subtle.timingSafeEqual(a, b);
}
