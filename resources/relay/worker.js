// Quillo relay.
//
// A computer running Quillo and its phones meet here in a "room". The relay
// passes their messages along and cannot read them: every binary message is
// sealed end to end (AES-256-GCM) with a key that only the computer and its
// phones know. The relay sees one unsealed byte in front of each message, the
// phone id, and routes by it.
//
// One Durable Object ("Room", bound as ROOMS) per room. It keeps on disk only
// the SHA-256 of the computer's credential, the join verifier the computer
// sent, the last phone id handed out and an alarm that forgets the room after
// ROOM_TTL_MS without its computer (all but the credential hash, which stays
// OWNER_TTL_MS more so that nobody else can claim the room). One more object
// per client address counts the rooms it claimed in the last hour.
//
// Joining: the computer sends {"t":"_verifier","h":H} after every link-up and
// every new key, H = base64url(SHA-256(join token)). A phone's first message
// is {"t":"_join","token":T}, the join token being HKDF-SHA256(pairing key,
// salt "quillo-sealed-link-v1", info "join"), 32 bytes, base64url. Until it
// has proved the key the socket gets nothing, its binary messages are
// dropped, and it does not count toward the room's phones. A room whose
// computer never sent a verifier admits phones at once.
// Sockets use the WebSocket Hibernation API, so an idle room costs nothing.
//
// Endpoints:
//   /ws/mac?r=ROOM&m=CREDENTIAL  the computer (first credential claims the room)
//   /ws/phone?r=ROOM             a phone (only in a claimed room; proves the key with "_join")
//   /                            the loader page that phones open from the QR code
//
// This file is uploaded as it stands: no build step, no dependencies. In order:
//   1. limits and close codes
//   2. front door: checks every request before any room is touched
//   3. the room (Durable Object): the computer, joining, phones, clean-up;
//      the same class also counts claims per client address
//   4. the loader page, manifest and service worker that phones get from "/";
//      the computer's page runs in a sandboxed frame the loader makes
//   5. home-screen icons, drawn here

import { DurableObject } from "cloudflare:workers";

// Rooms, credentials and pairing keys are drawn from this alphabet (no 0/O, 1/l/I).
const ALPHABET = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
const ROOM_LENGTH = 32;
const CREDENTIAL_LENGTH = 44;
const PAIRING_KEY_LENGTH = 22;

const MAX_MESSAGE_BYTES = 8 * 1024 * 1024; // the computer's own socket limit
const MAX_PHONES = 255; // ids are one byte; 0 is never handed out
const ROOM_TTL_MS = 30 * 24 * 3600 * 1000; // forget a room 30 days after its computer was last seen
const OWNER_TTL_MS = 400 * 24 * 3600 * 1000; // but keep who owns it much longer, so nobody else can take it
const CLAIMS_PER_HOUR = 20; // new rooms one client address may claim per hour
const PHONES_RESEND_MS = 1000; // at most one unasked "_phones" list per second
const JOIN_WAIT_MS = 5000; // a phone has this long to prove it holds the pairing key
const MAX_WAITING = 16; // sockets per room that have not proved it yet
const MAX_WAITING_PER_CLIENT = 4; // of those, from one client address
const VERIFIER_LENGTH = 43; // base64url of a SHA-256, no padding

// Close codes the relay uses.
const CLOSE_REPLACED = 4000; // computer socket replaced: 4000 makes the computer wait before it dials again
const CLOSE_FORGOTTEN = 4004; // room forgotten after ROOM_TTL_MS without a computer
const CLOSE_TOO_BIG = 1009; // message over MAX_MESSAGE_BYTES
const CLOSE_FULL = 1013; // room already has MAX_PHONES phones, or MAX_WAITING sockets waiting
const CLOSE_BAD_KEY = 4001; // join token does not match: the phone's pairing key is out of date
const CLOSE_NO_JOIN = 4003; // no "_join" within JOIN_WAIT_MS

// ---------------------------------------------------------------------------
// Front door: checks every request before any room is touched, so that
// malformed or random names never create or wake a room.

export default {
  async fetch(request, env) {
    let url;
    try {
      url = new URL(request.url); // built from the Host header, which may be anything
    } catch {
      return plain(400, "Bad address.");
    }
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

// The client's address as Cloudflare states it (the local runtime has none).
function clientAddress(request) {
  return request.headers.get("CF-Connecting-IP") ?? "";
}

// Accepted only to say why: an HTTP refusal carries no reason a browser can read.
function refuse(client, server, code, reason) {
  server.accept();
  server.close(code, reason);
  return new Response(null, { status: 101, webSocket: client });
}

const HOST_NAME = /^(?=.{1,253}(:|$))[a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?(\.[a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?)*(:\d{1,5})?$/i;
const HOST_V6 = /^\[[0-9a-f:.]+\](:\d{1,5})?$/i;

function isHost(host) {
  return HOST_NAME.test(host) || HOST_V6.test(host);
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
// hibernation: {role: "mac"} for the computer, {role: "wait", at, address}
// for a phone that has not proved the key yet, {role: "phone", id} for a
// phone, {role: "stale"} for a replaced computer socket, plus gone: true once
// its leaving has been announced. Sockets are tagged "mac", or "phone" (and
// "wait" when they arrived in a room with a verifier). Phones are found by id
// through a map rebuilt from the attachments after hibernation.

export class Room extends DurableObject {
  constructor(ctx, env) {
    super(ctx, env);
    // Keep-alives are answered by the runtime without waking the room.
    ctx.setWebSocketAutoResponse(new WebSocketRequestResponsePair("ping", "pong"));
    this.lastId = null; // last phone id handed out; loaded from storage on first join
    this.staleListAt = 0; // when a list was last sent because the computer's was stale
    // Decoded attachments, read on every message. Sockets come back as new
    // objects after hibernation, so this refills from the attachments.
    this.seen = new WeakMap();
    this.byId = null; // phone id -> socket, built on first use
    this.verifier = undefined; // the computer's join verifier; undefined until read from storage
  }

  // The attachment of a socket that has not left yet, else null.
  live(ws) {
    let who = this.seen.get(ws);
    if (who === undefined) {
      who = ws.deserializeAttachment();
      this.seen.set(ws, who);
    }
    return who && !who.gone ? who : null;
  }

  attach(ws, who) {
    ws.serializeAttachment(who);
    this.seen.set(ws, who);
  }

  async fetch(request) {
    const url = new URL(request.url);
    if (url.pathname === "/claim") return this.countClaim();
    if (url.pathname === "/ws/mac") return this.joinMac(url.searchParams.get("m"), clientAddress(request));
    return this.joinPhone(clientAddress(request));
  }

  // -- the computer ---------------------------------------------------------

  async joinMac(credential, address) {
    const hash = await sha256(credential);
    if (!(await this.ctx.storage.get("mac")) && !(await this.claimAllowed(address))) {
      return plain(429, "Too many new rooms from this address. Try again later.");
    }
    // No await between this read and the claim below: two first connections
    // cannot both claim the room.
    const owner = await this.ctx.storage.get("mac");
    if (owner && !sameBytes(owner, hash)) return plain(403, "This room belongs to another computer.");
    if (!owner) this.ctx.storage.put("mac", hash);
    this.ctx.storage.delete("forgotten");
    this.ctx.storage.setAlarm(Date.now() + ROOM_TTL_MS);

    const old = this.mac();
    const [client, server] = Object.values(new WebSocketPair());
    this.ctx.acceptWebSocket(server, ["mac"]);
    this.attach(server, { role: "mac" });
    if (old) {
      // The newer connection wins; the old one is usually dead already.
      this.attach(old, { role: "stale", gone: true });
      closeQuietly(old, CLOSE_REPLACED, "replaced by a newer connection");
      // The computer lost every session with its old socket: the phones must greet it again.
      this.toPhones({ t: "_mac", on: false });
    }
    this.toPhones({ t: "_mac", on: true });
    this.sendPhoneList(server);
    return new Response(null, { status: 101, webSocket: client });
  }

  // New rooms per client address are counted by one object per address (not
  // a room: its name is no room name). The local runtime states no address.
  async claimAllowed(address) {
    if (!address) return true;
    const counter = this.env.ROOMS.get(this.env.ROOMS.idFromName("claims " + address));
    return (await counter.fetch("https://relay/claim")).ok;
  }

  // In a counter object: one more claim, if the last hour had room for it.
  async countClaim() {
    const now = Date.now();
    const recent = ((await this.ctx.storage.get("claims")) ?? []).filter((t) => now - t < 3600 * 1000);
    if (recent.length >= CLAIMS_PER_HOUR) return new Response(null, { status: 429 });
    recent.push(now);
    await this.ctx.storage.put("claims", recent);
    // Forgets the address an hour after its last claim.
    await this.ctx.storage.setAlarm(now + 3600 * 1000);
    return new Response(null, { status: 204 });
  }

  mac() {
    return this.ctx.getWebSockets("mac").find((ws) => this.live(ws)?.role === "mac") ?? null;
  }

  fromMac(bytes) {
    if (bytes.byteLength < 1) return;
    const id = new Uint8Array(bytes)[0];
    const phone = this.phone(id);
    if (phone) {
      send(phone, bytes);
    } else if (Date.now() - this.staleListAt >= PHONES_RESEND_MS) {
      // The computer addressed a phone that is not here: its list is stale.
      this.staleListAt = Date.now();
      this.sendPhoneList(this.mac());
    }
  }

  async fromMacText(text) {
    let msg;
    try {
      msg = JSON.parse(text);
    } catch {
      return;
    }
    if (msg?.t !== "_verifier" || fromBase64url(msg.h)?.length !== 32 || msg.h.length !== VERIFIER_LENGTH) return;
    if (msg.h === this.verifier) return;
    this.verifier = msg.h;
    await this.ctx.storage.put("verifier", msg.h);
  }

  sendPhoneList(mac) {
    if (mac) send(mac, JSON.stringify({ t: "_phones", ids: this.phones().map((p) => p.id) }));
  }

  // -- phones ---------------------------------------------------------------

  async joinPhone(address) {
    const stored = await this.ctx.storage.get(["mac", "lastId", "verifier", "forgotten"]);
    // Unclaimed rooms are refused so that random names store nothing; a
    // forgotten one waits for its computer.
    if (!stored.get("mac") || stored.get("forgotten")) return plain(404, "No computer has claimed this room.");
    this.lastId ??= stored.get("lastId") ?? 0;
    this.verifier ??= stored.get("verifier") ?? null;

    const [client, server] = Object.values(new WebSocketPair());
    if (!this.verifier) {
      this.ctx.acceptWebSocket(server, ["phone"]);
      this.admit(server);
      return new Response(null, { status: 101, webSocket: client });
    }
    this.expireWaiting();
    const waiting = this.waiting();
    if (waiting.length >= MAX_WAITING || waiting.filter((w) => w.address === address).length >= MAX_WAITING_PER_CLIENT) {
      return refuse(client, server, CLOSE_FULL, "too many phones waiting to join");
    }
    this.ctx.acceptWebSocket(server, ["phone", "wait"]);
    this.attach(server, { role: "wait", at: Date.now(), address });
    setTimeout(() => this.expireWaiting(), JOIN_WAIT_MS + 100);
    return new Response(null, { status: 101, webSocket: client });
  }

  // Gives an accepted socket a phone id and announces it; a full room closes it.
  admit(ws) {
    const taken = new Set(this.phones().map((p) => p.id));
    if (taken.size >= MAX_PHONES) {
      this.attach(ws, { role: "phone", gone: true });
      closeQuietly(ws, CLOSE_FULL, `room is full (${MAX_PHONES} phones)`);
      return;
    }
    const id = nextFreeId(this.lastId, taken);
    this.lastId = id;
    this.ctx.storage.put("lastId", id);
    this.attach(ws, { role: "phone", id });
    this.phoneMap().set(id, ws);
    const mac = this.mac();
    send(ws, JSON.stringify({ t: "_id", id }));
    send(ws, JSON.stringify({ t: "_mac", on: mac !== null }));
    if (mac) send(mac, JSON.stringify({ t: "_phone", id, on: true }));
  }

  // A waiting socket's "_join": the token must hash to the computer's verifier.
  async proveJoin(ws, text) {
    let token = null;
    try {
      const msg = JSON.parse(text);
      if (msg && msg.t === "_join") token = fromBase64url(msg.token);
    } catch {}
    if (token === null) return; // not a join: the socket waits on, until JOIN_WAIT_MS
    this.verifier ??= (await this.ctx.storage.get("verifier")) ?? null;
    const want = fromBase64url(this.verifier);
    const got = new Uint8Array(await crypto.subtle.digest("SHA-256", token));
    if (this.live(ws)?.role !== "wait") return; // closed or expired meanwhile
    if (want && token.length === 32 && sameBytes(got, want)) {
      this.admit(ws);
    } else {
      this.attach(ws, { role: "wait", gone: true });
      closeQuietly(ws, CLOSE_BAD_KEY, "pairing key out of date");
    }
  }

  // Sockets still waiting to prove the key, as [{ws, at, address}].
  waiting() {
    const list = [];
    for (const ws of this.ctx.getWebSockets("wait")) {
      const who = this.live(ws);
      if (who?.role === "wait") list.push({ ws, at: who.at, address: who.address });
    }
    return list;
  }

  expireWaiting() {
    const now = Date.now();
    for (const { ws, at } of this.waiting()) {
      if (now - at < JOIN_WAIT_MS) continue;
      this.attach(ws, { role: "wait", gone: true });
      closeQuietly(ws, CLOSE_NO_JOIN, "no join in time");
    }
  }

  phoneMap() {
    if (!this.byId) {
      this.byId = new Map();
      for (const { id, ws } of this.phones()) this.byId.set(id, ws);
    }
    return this.byId;
  }

  // Connected phones as [{id, ws}], in join order.
  phones() {
    const list = [];
    for (const ws of this.ctx.getWebSockets("phone")) {
      const who = this.live(ws);
      if (who?.role === "phone") list.push({ id: who.id, ws });
    }
    return list;
  }

  phone(id) {
    const ws = this.phoneMap().get(id);
    if (!ws) return null;
    const who = this.live(ws);
    return who?.role === "phone" && who.id === id ? ws : null;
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
    const who = this.live(ws);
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
      else if (who.role === "wait") return this.proveJoin(ws, message);
      else if (who.role === "mac") return this.fromMacText(message);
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
    const who = this.live(ws);
    if (!who) return;
    this.attach(ws, { ...who, gone: true });
    if (who.role === "phone") {
      if (this.byId?.get(who.id) === ws) this.byId.delete(who.id);
      const mac = this.mac();
      if (mac) send(mac, JSON.stringify({ t: "_phone", id: who.id, on: false }));
    } else if (who.role === "mac") {
      this.toPhones({ t: "_mac", on: false });
      this.ctx.storage.setAlarm(Date.now() + ROOM_TTL_MS);
    }
  }

  // ROOM_TTL_MS after the computer was last seen: forget the room, but keep
  // its owner's credential hash (a small record) OWNER_TTL_MS longer, so that
  // only the same computer can take it again. After that, or for a claim
  // counter, forget everything.
  async alarm() {
    if (this.mac()) {
      this.ctx.storage.setAlarm(Date.now() + ROOM_TTL_MS);
      return;
    }
    for (const { ws } of this.phones()) {
      this.attach(ws, { role: "phone", gone: true });
      closeQuietly(ws, CLOSE_FORGOTTEN, "room forgotten");
    }
    const [owner, forgotten] = await Promise.all([this.ctx.storage.get("mac"), this.ctx.storage.get("forgotten")]);
    this.lastId = null;
    this.verifier = undefined;
    this.byId = null;
    if (owner && !forgotten) {
      await this.ctx.storage.delete(["lastId", "verifier"]);
      await this.ctx.storage.put("forgotten", true);
      await this.ctx.storage.setAlarm(Date.now() + OWNER_TTL_MS);
      return;
    }
    await this.ctx.storage.deleteAlarm();
    await this.ctx.storage.deleteAll();
  }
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

// Bytes of a base64url string (no padding), else null.
function fromBase64url(text) {
  if (typeof text !== "string" || !/^[A-Za-z0-9_-]*$/.test(text) || text.length % 4 === 1) return null;
  try {
    const bin = atob(text.replace(/-/g, "+").replace(/_/g, "/") + "==".slice(0, (4 - (text.length % 4)) % 4));
    return Uint8Array.from(bin, (c) => c.charCodeAt(0));
  } catch {
    return null;
  }
}

function sameBytes(a, b) {
  return a.byteLength === b.byteLength && crypto.subtle.timingSafeEqual(a, b);
}

// ---------------------------------------------------------------------------
// The loader: what a phone gets from the pairing address
// https://HOST/?r=ROOM#k=PAIRING_KEY. It joins the room, asks the computer for
// the remote page over the sealed channel and shows it in a sandboxed frame.
// The pairing key stays on the phone: it travels in the fragment, which no
// request carries, and is kept in the phone's storage for that room.

// The sealing constants, as the computer has them (tests/vectors/seal.json pins them).
const HKDF_SALT = "quillo-sealed-link-v1";
const HKDF_INFO = "e2e";
const JOIN_INFO = "join";
const OLD_KEY_MARK = "QLKEY";
const FRAME_HEADER = 13;
const MAX_PAGE_BYTES = 16 * 1024 * 1024;
const APP_NAME = "REMOTE"; // the name under the home-screen icon
const BLACK = "#000000";
const GREEN = "#3dff5a";
const ICON_SIZES = [180, 192, 512];

// The crawler from the computer's menu bar, 18 x 18.
const CRAWLER = [
  "..................",
  "......#....#......",
  ".......#..#.......",
  ".#.....####.....#.",
  "..##..######..##..",
  "....###.##.###....",
  ".....########.....",
  "..##############..",
  ".#..##########..#.",
  "#..###.####.###..#",
  "..#.##########.#..",
  ".#...##.##.##...#.",
  ".#..##########..#.",
  "...#..######..#...",
  "..#....####....#..",
  "..#.....##.....#..",
  ".#..............#.",
  "..................",
];

async function serveFile(request, url) {
  if (request.method !== "GET" && request.method !== "HEAD") return plain(405, "Method not allowed.");
  // The host goes into the page's policy: nothing but a host name or address, and a port.
  if (!isHost(url.host)) return plain(400, "Bad host.");
  switch (url.pathname) {
    case "/":
      return respond(loaderPage(url), "text/html; charset=utf-8", pageHeaders(url));
    case "/manifest.webmanifest":
      return respond(JSON.stringify(manifest(url)), "application/manifest+json");
    case "/sw.js":
      return respond(`(${serviceWorker})(${JSON.stringify({ icons: ICON_SIZES.map(iconPath) })});\n`, "text/javascript");
    case "/favicon.ico": // asked for by browsers whatever the page says
      return respond(await iconPng(192), "image/png", { "Cache-Control": "public, max-age=86400" });
    default: {
      const size = ICON_SIZES.find((s) => iconPath(s) === url.pathname);
      if (size) return respond(await iconPng(size), "image/png", { "Cache-Control": "public, max-age=86400" });
      return plain(404, "Not found.");
    }
  }
}

function respond(body, type, headers = {}) {
  return new Response(body, {
    headers: { "Content-Type": type, "Cache-Control": "no-cache", "X-Content-Type-Options": "nosniff", ...headers },
  });
}

// The loader's rules, which the computer's page inherits in its frame: inline
// code, data: fonts and data:/blob: images, and connections only to this
// relay. The frame's sandbox, not this policy, keeps the page from navigating
// or opening windows.
function pageHeaders(url) {
  const host = url.host;
  return {
    "Content-Security-Policy": [
      "default-src 'self'",
      "script-src 'self' 'unsafe-inline'",
      "style-src 'self' 'unsafe-inline'",
      "font-src 'self' data:",
      "img-src 'self' data: blob:",
      "media-src 'self' data: blob:",
      `connect-src 'self' data: blob: wss://${host} ws://${host}`,
      "base-uri 'none'",
      "form-action 'none'",
      "frame-ancestors 'none'",
    ].join("; "),
    "Referrer-Policy": "no-referrer",
  };
}

// The room of a pairing address, else null. The address carries the pairing
// key in its fragment, which browsers never send: this file never reads it.
function pairedRoom(url) {
  const room = url.searchParams.get("r");
  return isToken(room, ROOM_LENGTH) ? room : null;
}

// A home-screen app opens at start_url; the loader finds the key in the room's own storage.
function manifest(url) {
  const room = pairedRoom(url);
  return {
    name: "Quillo remote",
    short_name: APP_NAME,
    start_url: room ? `/?r=${room}` : "/",
    scope: "/",
    display: "standalone",
    orientation: "portrait",
    background_color: BLACK,
    theme_color: BLACK,
    // The crawler keeps clear of the edges, so the large icon also serves as a maskable one.
    icons: [
      { src: iconPath(192), sizes: "192x192", type: "image/png", purpose: "any" },
      { src: iconPath(512), sizes: "512x512", type: "image/png", purpose: "any" },
      { src: iconPath(512), sizes: "512x512", type: "image/png", purpose: "maskable" },
    ],
  };
}

function loaderPage(url) {
  const pair = pairedRoom(url);
  const manifestHref = pair ? `/manifest.webmanifest?r=${pair}` : "/manifest.webmanifest";
  const config = {
    alphabet: ALPHABET,
    roomLength: ROOM_LENGTH,
    keyLength: PAIRING_KEY_LENGTH,
    salt: HKDF_SALT,
    info: HKDF_INFO,
    joinInfo: JOIN_INFO,
    oldKeyMark: OLD_KEY_MARK,
    frameHeader: FRAME_HEADER,
    closeFull: CLOSE_FULL,
    closeBadKey: CLOSE_BAD_KEY,
    closeNoJoin: CLOSE_NO_JOIN,
    closeForgotten: CLOSE_FORGOTTEN,
    maxPage: MAX_PAGE_BYTES,
    maxStoreKeys: 32,
    maxStoreValue: 16 * 1024,
  };
  return `<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1, viewport-fit=cover">
<meta name="theme-color" content="${BLACK}">
<meta name="mobile-web-app-capable" content="yes">
<meta name="apple-mobile-web-app-capable" content="yes">
<meta name="apple-mobile-web-app-title" content="${APP_NAME}">
<meta name="apple-mobile-web-app-status-bar-style" content="black-translucent">
<link rel="manifest" href="${manifestHref}">
<link rel="apple-touch-icon" href="${iconPath(180)}">
<link rel="icon" type="image/png" href="${iconPath(192)}">
<title>${pair ? APP_NAME : "Quillo relay"}</title>
<style>
  html, body { margin: 0; height: 100%; background: ${BLACK}; color: ${GREEN}; }
  body {
    font: 16px/1.45 ui-monospace, "SF Mono", Menlo, "DejaVu Sans Mono", "Roboto Mono", monospace;
    display: flex; flex-direction: column; align-items: center; justify-content: center;
    padding: env(safe-area-inset-top) 24px env(safe-area-inset-bottom); box-sizing: border-box;
    -webkit-text-size-adjust: 100%; text-align: center;
  }
  main { max-width: 26em; }
  svg { width: 96px; height: 96px; image-rendering: pixelated; }
  h1 { font-size: 20px; letter-spacing: 0.08em; margin: 18px 0 10px; text-shadow: 0 0 8px ${GREEN}88; }
  p { margin: 0 0 12px; color: #f2f2ff; }
  .bar { height: 10px; border: 2px solid ${GREEN}; margin: 16px auto; width: 70%; }
  .bar i { display: block; height: 100%; width: 0; background: ${GREEN}; }
  button {
    font: inherit; color: ${BLACK}; background: ${GREEN}; border: 0; padding: 10px 18px;
    margin-top: 8px; letter-spacing: 0.08em;
  }
  #title::after { content: "_"; animation: blink 1s steps(1) infinite; }
  @keyframes blink { 50% { opacity: 0; } }
  footer { position: fixed; bottom: calc(12px + env(safe-area-inset-bottom)); font-size: 12px; color: #7a5a20; }
  [hidden] { display: none !important; }
  body.framed { padding: 0; display: block; }
  #remote { position: fixed; inset: 0; width: 100%; height: 100%; border: 0; display: block; }
</style>
</head>
<body>
<main>
  ${crawlerSvg(GREEN)}
  <section id="about"${pair ? " hidden" : ""}>
    <h1>QUILLO RELAY</h1>
    <p>This server passes sealed messages between a computer running Quillo and the phones paired with it.
    It cannot read them: they are encrypted end to end with a key that never reaches it.</p>
    <p>To use it, scan the QR code in Quillo's window on your computer.</p>
  </section>
  <section id="status"${pair ? "" : " hidden"}>
    <h1 id="title">CONNECTING…</h1>
    <p id="text">Looking for your computer.</p>
    <div class="bar" id="bar" hidden><i id="fill"></i></div>
    <button id="retry" type="button" hidden>TRY AGAIN</button>
  </section>
</main>
<footer>QUILLO RELAY · VOVAZU.VIZ</footer>
<script>(${loader})(${JSON.stringify(config)});</script>
</body>
</html>
`;
}

function crawlerSvg(color) {
  let path = "";
  CRAWLER.forEach((row, y) => {
    for (let x = 0; x < row.length; x++) if (row[x] === "#") path += `M${x} ${y}h1v1h-1z`;
  });
  return `<svg viewBox="0 0 18 18" shape-rendering="crispEdges" aria-hidden="true"><path fill="${color}" d="${path}"/></svg>`;
}

// Runs in the phone's browser (serialised into the page above; it may use
// nothing from this module but its argument).
function loader(cfg) {
  "use strict";
  const q = new URLSearchParams(location.search);
  const room = q.get("r");
  const isToken = (s, n) => typeof s === "string" && s.length === n && [...s].every((c) => cfg.alphabet.includes(c));
  if (!isToken(room, cfg.roomLength)) return; // the "about" text stays

  const $ = (id) => document.getElementById(id);
  const keyName = "quillo.key." + room;
  const PAGE_RID = 1;
  const MAX_DELAY = 15000;
  const cacheKey = "quillo.page." + room; // the computer's page, tagged with the room's key
  const storeKey = "quillo.room." + room; // the page's own storage for this room
  const freshKey = "quillo.fresh." + room; // set by refresh() until a page from the computer arrives
  const roomStore = openRoomStore();
  const pairingKey = takePairingKey(); // after the room's storage: a hand-over writes to it
  let socket = null;
  let key = null;
  let join = null; // the join token, once derived
  let myId = 0;
  let macOn = null; // the last "_mac" the relay sent
  let delay = 1000; // back-off between connection attempts
  let timers = [];
  let blob = null; // the page being received
  let restarts = 0; // page requests restarted because pieces went missing
  let inbox = Promise.resolve(); // opens frames one at a time, in arrival order
  let finished = false;

  function show(title, text, opts = {}) {
    $("title").textContent = title;
    $("text").textContent = text;
    $("bar").hidden = opts.progress === undefined;
    $("fill").style.width = (opts.progress || 0) + "%";
    $("retry").hidden = !opts.retry;
  }

  function later(fn, ms) {
    timers.push(setTimeout(fn, ms));
  }

  function stop() {
    timers.forEach(clearTimeout);
    timers = [];
    if (socket) {
      const ws = socket;
      socket = null;
      ws.onopen = ws.onmessage = ws.onclose = null;
      try { ws.close(1000); } catch {}
    }
  }

  // Shows a message with a countdown, then connects again.
  function retryIn(title, text, ms) {
    stop();
    const until = Date.now() + ms;
    const tick = () => {
      const s = Math.max(0, Math.ceil((until - Date.now()) / 1000));
      show(title, text + " Trying again in " + s + " s.", { retry: true });
      if (Date.now() >= until) connect();
      else later(tick, 1000);
    };
    tick();
  }

  function backoff() {
    const ms = delay;
    delay = Math.min(delay * 2, MAX_DELAY);
    return ms;
  }

  // The key comes from the fragment (#k=), or from the query of an address
  // made before keys moved there: that one is taken once and the address
  // rewritten without it, so that reloads and bookmarks no longer send it. A
  // home-screen launch (/?r=ROOM) finds the key kept for the room.
  function takePairingKey() {
    const frag = new URLSearchParams(location.hash.slice(1));
    adoptHandover(frag);
    let k = frag.get("k");
    if (!isToken(k, cfg.keyLength) && isToken(q.get("k"), cfg.keyLength)) k = q.get("k");
    if (q.has("k")) {
      if (isToken(k, cfg.keyLength)) frag.set("k", k);
      try { history.replaceState(null, "", location.pathname + "?r=" + room + "#" + frag); } catch {}
    }
    if (isToken(k, cfg.keyLength)) {
      try { localStorage.setItem(keyName, k); } catch {}
      return k;
    }
    try { k = localStorage.getItem(keyName); } catch { k = null; }
    return isToken(k, cfg.keyLength) ? k : null;
  }

  // A computer that moved to this relay sends its phones here with their
  // device id and name for this room in the fragment; they go into the room's
  // storage and leave the address.
  function adoptHandover(frag) {
    const dev = frag.get("dev"), name = frag.get("name");
    if (dev === null && name === null) return;
    if (dev && /^[A-Za-z0-9]{16,64}$/.test(dev)) roomStore.set("quillo.dev", dev);
    if (name) roomStore.set("quillo.name", name.slice(0, 30));
    frag.delete("dev");
    frag.delete("name");
    try { history.replaceState(null, "", location.pathname + location.search + "#" + frag); } catch {}
  }

  // The page's storage, one JSON object per room: no page sees another room's.
  // A room met for the first time takes the phone's name and settings from
  // before; the device id only if this phone knew the room already (it was
  // allowed there with it), else it gets one of its own.
  function openRoomStore() {
    let data = null;
    try { data = JSON.parse(localStorage.getItem(storeKey)); } catch {}
    if (!data || typeof data !== "object" || Array.isArray(data)) {
      data = {};
      const old = (k) => { try { return localStorage.getItem(k); } catch { return null; } };
      for (const k of ["quillo.name", "quillo.prefs"]) if (typeof old(k) === "string") data[k] = old(k);
      const known = old("quillo.remote." + room) !== null;
      if (known && typeof old("quillo.dev") === "string") data["quillo.dev"] = old("quillo.dev");
      // Copies from before were kept where any room's page could rewrite them.
      try { localStorage.removeItem("quillo.remote." + room); } catch {}
    }
    const save = () => { try { localStorage.setItem(storeKey, JSON.stringify(data)); } catch {} };
    save();
    return {
      data,
      set(k, v) {
        if (typeof k !== "string" || k.length > 64 || typeof v !== "string" || v.length > cfg.maxStoreValue) return;
        if (!(k in data) && Object.keys(data).length >= cfg.maxStoreKeys) return;
        data[k] = v;
        save();
      },
    };
  }

  // -- sealing (same as the computer: HKDF-SHA256 key, AES-256-GCM frames) --

  async function deriveKey(secret) {
    const enc = new TextEncoder();
    const ikm = await crypto.subtle.importKey("raw", enc.encode(secret), "HKDF", false, ["deriveKey"]);
    return crypto.subtle.deriveKey(
      { name: "HKDF", hash: "SHA-256", salt: enc.encode(cfg.salt), info: enc.encode(cfg.info) },
      ikm, { name: "AES-GCM", length: 256 }, false, ["encrypt", "decrypt"]);
  }

  // Proves to the relay that this phone holds the key, without showing it.
  async function joinToken(secret) {
    const enc = new TextEncoder();
    const ikm = await crypto.subtle.importKey("raw", enc.encode(secret), "HKDF", false, ["deriveBits"]);
    const bits = await crypto.subtle.deriveBits(
      { name: "HKDF", hash: "SHA-256", salt: enc.encode(cfg.salt), info: enc.encode(cfg.joinInfo) }, ikm, 256);
    return btoa(String.fromCharCode(...new Uint8Array(bits))).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
  }

  async function seal(plaintext) {
    const nonce = crypto.getRandomValues(new Uint8Array(12));
    const box = new Uint8Array(await crypto.subtle.encrypt({ name: "AES-GCM", iv: nonce }, key, plaintext));
    const frame = new Uint8Array(cfg.frameHeader + box.length);
    frame[0] = myId;
    frame.set(nonce, 1);
    frame.set(box, cfg.frameHeader);
    return frame;
  }

  async function open(frame) {
    try {
      const plain = await crypto.subtle.decrypt({ name: "AES-GCM", iv: frame.subarray(1, cfg.frameHeader) }, key, frame.subarray(cfg.frameHeader));
      return new Uint8Array(plain);
    } catch {
      return null;
    }
  }

  function isKeyNotice(b) {
    return b.length === 2 + cfg.oldKeyMark.length && b[1] === 0xff && String.fromCharCode(...b.subarray(2)) === cfg.oldKeyMark;
  }

  // -- the connection ---------------------------------------------------------

  function connect() {
    stop();
    show("CONNECTING…", "Looking for your computer.");
    const ws = new WebSocket((location.protocol === "https:" ? "wss://" : "ws://") + location.host + "/ws/phone?r=" + room);
    ws.binaryType = "arraybuffer";
    socket = ws;
    let opened = false;
    later(() => { if (socket === ws && !opened) unreachable(); }, 10000);
    ws.onopen = () => {
      opened = true;
      join?.then((token) => { if (socket === ws) ws.send(JSON.stringify({ t: "_join", token })); });
      // Keeps proxies from closing a socket that waits quietly for the computer.
      const ping = () => { if (socket === ws) { ws.send("ping"); later(ping, 20000); } };
      later(ping, 20000);
    };
    ws.onmessage = (ev) => {
      if (socket !== ws) return;
      if (typeof ev.data === "string") onText(ev.data);
      else onBinary(new Uint8Array(ev.data));
    };
    ws.onclose = (ev) => {
      if (socket !== ws) return;
      socket = null;
      if (ev.code === cfg.closeFull) retryIn("THIS ROOM IS FULL", "Too many phones are connected to this computer.", 30000);
      else if (ev.code === cfg.closeBadKey) keyOutOfDate();
      else if (ev.code === cfg.closeForgotten) noRoom();
      else if (!opened) unreachable();
      else retryIn("CONNECTION LOST", "The relay closed the connection.", backoff());
    };
  }

  // A refused upgrade looks like any network failure to a page: ask the relay
  // itself whether it is there, to tell "no such room" from "no relay".
  function unreachable() {
    stop();
    fetch("/?probe", { method: "HEAD", cache: "no-store" }).then(
      (r) => (r.ok ? noRoom() : relayDown()),
      () => relayDown());
  }

  function relayDown() {
    retryIn("CAN'T REACH THE RELAY", "Check this phone's internet connection.", backoff());
  }

  function noRoom() {
    retryIn("NO COMPUTER IN THIS ROOM",
      "Start Quillo on your computer. If its window shows a different QR code, scan that one.", backoff());
  }

  function onText(text) {
    if (text === "pong") return;
    let msg;
    try { msg = JSON.parse(text); } catch { return; }
    if (!msg || typeof msg !== "object") return;
    if (msg.t === "_id" && Number.isInteger(msg.id)) myId = msg.id & 0xff;
    else if (msg.t === "_mac") {
      delay = 1000;
      macOn = msg.on === true;
      if (macOn) requestPage();
      else computerOffline();
    }
  }

  function computerOffline() {
    blob = null;
    const ws = socket;
    readCache().then((cached) => {
      if (socket !== ws || finished) return;
      if (cached) { showPage(cached.html, cached.ver, true); return; }
      show("YOUR COMPUTER IS OFFLINE",
        "Start Quillo on it or wake it up. This page carries on by itself as soon as it is back.");
    });
  }

  function keyOutOfDate() {
    stop();
    show("THIS QR CODE IS OUT OF DATE",
      "Your computer has a new pairing key. Scan the new QR code in Quillo's window on your computer.", { retry: true });
  }

  function onBinary(bytes) {
    if (isKeyNotice(bytes)) { keyOutOfDate(); return; }
    if (bytes.length < 29) return;
    inbox = inbox.then(() => open(bytes)).then((plain) => { if (plain && !finished) onPayload(plain); });
  }

  function send(json) {
    const ws = socket;
    const body = new TextEncoder().encode(JSON.stringify(json));
    const payload = new Uint8Array(1 + body.length); // kind 0x00, then JSON
    payload.set(body, 1);
    seal(payload).then((frame) => { if (socket === ws && ws.readyState === 1) ws.send(frame); });
  }

  // -- the page ---------------------------------------------------------------

  function requestPage() {
    blob = null;
    send({ t: "get", kind: "app", rid: PAGE_RID });
    show("LOADING THE REMOTE…", "", { progress: 0 });
    expectReply();
  }

  // The reply timer restarts with every piece; a computer that stops answering gets a new connection.
  let replyTimer = 0;
  function expectReply() {
    clearTimeout(replyTimer);
    const ws = socket;
    replyTimer = setTimeout(() => { if (socket === ws && !finished) retryIn("NO ANSWER", "Your computer did not answer.", backoff()); }, 20000);
    timers.push(replyTimer);
  }

  function onPayload(p) {
    if (p[0] === 0x00) {
      let msg;
      try { msg = JSON.parse(new TextDecoder().decode(p.subarray(1))); } catch { return; }
      // The computer moved to another relay: follow it.
      if (msg && msg.t === "moved" && typeof msg.url === "string" && isMoveTarget(msg.url)) location.replace(msg.url);
      return;
    }
    if (p[0] !== 0x01 || p.length < 5) return;
    const headerLength = new DataView(p.buffer, p.byteOffset + 1, 4).getUint32(0);
    if (5 + headerLength > p.length) return;
    let header;
    try { header = JSON.parse(new TextDecoder().decode(p.subarray(5, 5 + headerLength))); } catch { return; }
    if (header && header.t === "blob" && header.rid === PAGE_RID) onPiece(header, p.subarray(5 + headerLength));
  }

  function onPiece(h, body) {
    if (h.ok !== true) {
      retryIn("YOUR COMPUTER SENT NO REMOTE", "Its copy of Quillo may be damaged.", 10000);
      return;
    }
    const { i, n, size } = h;
    const sane = [i, n, size].every(Number.isInteger) && n >= 1 && i >= 0 && i < n && size >= 0 && size <= cfg.maxPage;
    if (sane && i === 0) blob = { n, size, got: 0, next: 0, buf: new Uint8Array(size), ver: typeof h.ver === "string" ? h.ver : "" };
    if (!sane || !blob || i !== blob.next || n !== blob.n || blob.got + body.length > blob.size) {
      // Pieces missing or out of order: ask again, a few times at most.
      blob = null;
      if (++restarts <= 3) requestPage();
      else retryIn("THE REMOTE ARRIVED DAMAGED", "", backoff());
      return;
    }
    blob.buf.set(body, blob.got);
    blob.got += body.length;
    blob.next += 1;
    expectReply();
    show("LOADING THE REMOTE…", "", { progress: Math.floor((100 * blob.got) / Math.max(1, blob.size)) });
    if (blob.next < blob.n) return;
    if (blob.got !== blob.size) { blob = null; requestPage(); return; }
    const html = new TextDecoder().decode(blob.buf);
    const ver = blob.ver;
    blob = null;
    finished = true;
    // Kept before it is shown, so that a page closed at once still leaves its copy.
    writeCache({ ver, html }).then(() => showPage(html, ver, false));
  }

  // The copy carries a tag made with this room's key over its version and
  // text (AES-GCM with nothing to encrypt: a GMAC), so that only a holder of
  // the key, never another room's page, can have written one that runs.
  const tagged = (entry) => new TextEncoder().encode(entry.ver + "\n" + entry.html);
  const b64 = (bytes) => btoa(String.fromCharCode(...bytes));
  const unb64 = (text) => Uint8Array.from(atob(text), (ch) => ch.charCodeAt(0));

  async function readCache() {
    try {
      const c = JSON.parse(localStorage.getItem(cacheKey));
      if (!c || typeof c.html !== "string" || !c.html || typeof c.ver !== "string" || typeof c.iv !== "string" || typeof c.tag !== "string") return null;
      await crypto.subtle.decrypt({ name: "AES-GCM", iv: unb64(c.iv), additionalData: tagged(c) }, key, unb64(c.tag));
      return { ver: c.ver, html: c.html };
    } catch {
      return null;
    }
  }

  async function writeCache(entry) {
    try {
      const iv = crypto.getRandomValues(new Uint8Array(12));
      const tag = new Uint8Array(await crypto.subtle.encrypt({ name: "AES-GCM", iv, additionalData: tagged(entry) }, key, new Uint8Array(0)));
      localStorage.setItem(cacheKey, JSON.stringify({ ver: entry.ver, html: entry.html, iv: b64(iv), tag: b64(tag) }));
    } catch {}
  }

  // The page calls refresh() when the computer runs another version than the
  // one shown. The next start then asks the computer instead of showing the
  // phone's copy, until a page from the computer arrives (a computer that is
  // offline meanwhile still gets the copy). Without session storage the copy
  // goes instead, so that a stale copy cannot come back.
  function refresh() {
    try { sessionStorage.setItem(freshKey, "1"); } catch { try { localStorage.removeItem(cacheKey); } catch {} }
    location.reload();
  }

  function wantFresh() {
    try { return sessionStorage.getItem(freshKey) === "1"; } catch { return false; }
  }

  // Shows the remote page in a sandboxed frame with an opaque origin: it can
  // reach no storage, cache or service worker of this relay, cannot navigate
  // this page or open windows, and gets what it needs through a private
  // message channel. A socket the loader has joined with is handed over.
  // The sandboxed frame lives in a process of its own: it is made empty at
  // once, so that the process starts while the key is derived and the page
  // arrives.
  let spare = null;
  function warmFrame() {
    const frame = document.createElement("iframe");
    frame.setAttribute("sandbox", "allow-scripts allow-downloads");
    frame.setAttribute("allow", "web-share");
    frame.title = "Quillo remote";
    frame.id = "remote";
    // Laid out but unseen: a page that starts in a frame without a size measures nothing.
    frame.style.visibility = "hidden";
    frame.ready = new Promise((done) => frame.addEventListener("load", done, { once: true }));
    frame.srcdoc = "<!doctype html><title>.</title>";
    document.body.appendChild(frame);
    spare = frame;
  }

  async function showPage(html, ver, cached) {
    finished = true;
    const live = socket && socket.readyState === 1 ? { ws: socket, id: myId, mac: macOn === true } : null;
    if (live) socket = null; // stop() must leave it open
    stop();
    if (!cached) {
      try { sessionStorage.removeItem(freshKey); } catch {}
    }
    if (!spare) warmFrame();
    const frame = spare;
    const channel = new MessageChannel();
    const bridge = bridgeTo(channel.port1, live); // the handed-over socket's news waits in the port
    await frame.ready;
    frame.addEventListener("load", () => {
      const init = {
        // The browser's own name for the phone (a frame in another process may be told less).
        t: "quillo-init", room, host: location.host, ua: navigator.userAgent, ver, cached, cryptoKey: key,
        store: { ...roomStore.data }, session: sessionData(), sock: live ? { sid: 0, id: live.id, mac: live.mac } : null,
      };
      frame.contentWindow.postMessage(init, "*", [channel.port2]);
      bridge.start();
    }, { once: true });
    frame.srcdoc = html;
    // Moving a frame in the document would load it again: the rest goes instead.
    for (const el of [...document.body.children]) if (el !== frame) el.remove();
    document.body.classList.add("framed");
    frame.style.visibility = "";
  }

  function sessionData() {
    try { return JSON.parse(sessionStorage.getItem(storeKey)) || {}; } catch { return {}; }
  }

  // The page's end of things: its sockets (opened, joined and relayed by the
  // loader), its storage, a reload and a move to another relay.
  function bridgeTo(port, live) {
    let ws = null, sid = -1, bufTimer = 0;
    const post = (m, transfer) => { try { port.postMessage(m, transfer || []); } catch {} };
    const reportBuffer = () => {
      const s = ws, n = sid;
      post({ t: "buf", sid: n, n: s.bufferedAmount });
      if (s.bufferedAmount > 0 && !bufTimer) bufTimer = setTimeout(() => { bufTimer = 0; if (ws === s) reportBuffer(); }, 16);
    };
    const own = (s, n, isOpen) => {
      ws = s; sid = n;
      s.binaryType = "arraybuffer";
      s.onopen = () => {
        if (ws !== s) return;
        join.then((token) => { if (ws === s && s.readyState === 1) { s.send(JSON.stringify({ t: "_join", token })); post({ t: "open", sid: n }); } },
          () => { if (ws === s) s.close(); });
      };
      s.onmessage = (e) => {
        if (ws !== s) return;
        if (typeof e.data === "string") post({ t: "text", sid: n, data: e.data });
        else post({ t: "binary", sid: n, data: e.data }, [e.data]);
      };
      s.onclose = (e) => { if (ws === s) { ws = null; post({ t: "close", sid: n, code: e.code }); } };
      if (isOpen) post({ t: "open", sid: n });
    };
    const drop = () => {
      if (!ws) return;
      const s = ws;
      ws = null;
      s.onopen = s.onmessage = s.onclose = null;
      try { s.close(1000); } catch {}
    };
    // Until the page is there, what the handed-over socket receives waits in the port.
    if (live) own(live.ws, 0, false);
    port.onmessage = (e) => {
      const m = e.data;
      if (!m || typeof m !== "object") return;
      switch (m.t) {
        case "open":
          drop();
          if (!Number.isInteger(m.sid)) return;
          try { own(new WebSocket((location.protocol === "https:" ? "wss://" : "ws://") + location.host + "/ws/phone?r=" + room), m.sid, false); }
          catch { post({ t: "close", sid: m.sid, code: 1006 }); }
          return;
        case "send":
          if (!ws || m.sid !== sid || ws.readyState !== 1) return;
          if (typeof m.data === "string" || m.data instanceof ArrayBuffer || ArrayBuffer.isView(m.data)) { ws.send(m.data); reportBuffer(); }
          return;
        case "close":
          if (m.sid === sid) drop();
          return;
        case "set":
          roomStore.set(m.k, m.v);
          return;
        case "session": {
          if (typeof m.k !== "string" || typeof m.v !== "string" || m.v.length > 256) return;
          const data = sessionData();
          data[m.k] = m.v;
          try { sessionStorage.setItem(storeKey, JSON.stringify(data)); } catch {}
          return;
        }
        case "refresh":
          refresh();
          return;
        case "moved":
          if (isMoveTarget(m.url)) location.replace(m.url);
          return;
      }
    };
    return { start: () => port.start() };
  }

  // https anywhere, plain http only for a loopback relay with a port; always a pairing address.
  function isMoveTarget(url) {
    let u;
    try { u = new URL(url); } catch { return false; }
    if (u.username || u.password || !isToken(u.searchParams.get("r"), cfg.roomLength)) return false;
    if (u.protocol === "https:") return true;
    const loopback = /^(localhost|127\.\d{1,3}\.\d{1,3}\.\d{1,3}|\[::1\])$/.test(u.hostname);
    return u.protocol === "http:" && loopback && u.port !== "";
  }

  // -- start ------------------------------------------------------------------

  $("retry").onclick = () => { delay = 1000; connect(); };
  addEventListener("online", () => { if (!finished && !socket) { delay = 1000; connect(); } });
  if ("serviceWorker" in navigator) navigator.serviceWorker.register("/sw.js").catch(() => {});
  if (!pairingKey) {
    show("SCAN THE QR CODE AGAIN", "This address lacks its pairing key. Scan the QR code in Quillo's window on your computer.");
    return;
  }
  if (!window.crypto || !crypto.subtle) {
    show("THIS PAGE NEEDS A SECURE CONNECTION", "Open the address from the QR code exactly as it is, starting with https://.");
    return;
  }
  // The phone's copy starts at once, without waiting for the relay: the page
  // joins the room itself and asks for a refresh() when the computer's
  // version differs.
  warmFrame();
  join = joinToken(pairingKey);
  join.catch(() => {});
  deriveKey(pairingKey).then(async (k) => {
    key = k;
    const copy = wantFresh() ? null : await readCache();
    if (copy) showPage(copy.html, copy.ver, true);
    else connect();
  }, () => show("THIS BROWSER CAN'T ENCRYPT", "Open the address in Safari or Chrome."));
}

// The service worker keeps the loader and its icons on the phone, so that a
// home-screen launch without network still opens and says what is wrong.
function serviceWorker(cfg) {
  const CACHE = "quillo-loader-v1";
  const KEEP_PAGES = 8; // pairing addresses remembered (one per computer, usually)
  self.addEventListener("install", () => self.skipWaiting());
  self.addEventListener("activate", (e) => e.waitUntil(self.clients.claim()));
  self.addEventListener("fetch", (e) => {
    const req = e.request;
    const url = new URL(req.url);
    if (req.method !== "GET" || url.origin !== location.origin) return;
    const page = req.mode === "navigate" && url.pathname === "/";
    if (page || cfg.icons.includes(url.pathname) || url.pathname === "/manifest.webmanifest") {
      e.respondWith(networkFirst(e, page));
    }
  });

  // The network's answer goes out as soon as it arrives (the loader starts
  // sooner); keeping the copy is done after.
  async function networkFirst(e, page) {
    const req = e.request;
    const network = fetch(req);
    network.catch(() => {}); // a failure is handled below, or nobody waits for it
    const cache = await caches.open(CACHE);
    const cached = await cache.match(req);
    try {
      // With a copy at hand, do not make the user wait long for a dead network.
      const res = await (cached ? Promise.race([network, timeout(4000)]) : network);
      if (res.ok) e.waitUntil(keep(cache, req, res.clone(), page));
      return res;
    } catch (err) {
      if (cached) return cached;
      throw err;
    }
  }

  async function keep(cache, req, res, page) {
    await cache.put(req, res);
    if (page) await prune(cache);
  }

  async function prune(cache) {
    const pages = (await cache.keys()).filter((r) => new URL(r.url).pathname === "/");
    for (const old of pages.slice(0, Math.max(0, pages.length - KEEP_PAGES))) await cache.delete(old);
  }

  function timeout(ms) {
    return new Promise((_, reject) => setTimeout(() => reject(new Error("timeout")), ms));
  }
}

// ---------------------------------------------------------------------------
// Home-screen icons: the crawler drawn as a PNG on first request (no image
// files to upload alongside this script).

const iconCache = new Map();

function iconPath(size) {
  return `/icon-${size}.png`;
}

function iconPng(size) {
  if (!iconCache.has(size)) iconCache.set(size, drawIcon(size));
  return iconCache.get(size);
}

async function drawIcon(size) {
  // The crawler fills ~70% of the square: maskable icons lose their edges.
  const cell = Math.floor((size * 0.7) / 18);
  const offset = Math.floor((size - cell * 18) / 2);
  const stride = size + 1; // filter byte, then one palette index per pixel
  const raw = new Uint8Array(stride * size);
  for (let y = 0; y < size; y++) {
    const cy = Math.floor((y - offset) / cell);
    for (let x = 0; x < size; x++) {
      const cx = Math.floor((x - offset) / cell);
      if (y >= offset && x >= offset && CRAWLER[cy]?.[cx] === "#") raw[y * stride + 1 + x] = 1;
    }
  }
  const header = new Uint8Array(13);
  const view = new DataView(header.buffer);
  view.setUint32(0, size);
  view.setUint32(4, size);
  header.set([8, 3, 0, 0, 0], 8); // 8-bit palette, no interlace
  const palette = Uint8Array.from([0, 0, 0, 0x3d, 0xff, 0x5a]);
  return concat([
    Uint8Array.from([137, 80, 78, 71, 13, 10, 26, 10]),
    pngChunk("IHDR", header),
    pngChunk("PLTE", palette),
    pngChunk("IDAT", await deflate(raw)),
    pngChunk("IEND", new Uint8Array(0)),
  ]);
}

async function deflate(bytes) {
  const stream = new Blob([bytes]).stream().pipeThrough(new CompressionStream("deflate"));
  return new Uint8Array(await new Response(stream).arrayBuffer());
}

function pngChunk(type, data) {
  const out = new Uint8Array(12 + data.length);
  const view = new DataView(out.buffer);
  view.setUint32(0, data.length);
  out.set(new TextEncoder().encode(type), 4);
  out.set(data, 8);
  view.setUint32(8 + data.length, crc32(out.subarray(4, 8 + data.length)));
  return out;
}

let crcTable = null;

function crc32(bytes) {
  if (!crcTable) {
    crcTable = new Uint32Array(256);
    for (let n = 0; n < 256; n++) {
      let c = n;
      for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
      crcTable[n] = c >>> 0;
    }
  }
  let crc = 0xffffffff;
  for (const b of bytes) crc = crcTable[(crc ^ b) & 0xff] ^ (crc >>> 8);
  return (crc ^ 0xffffffff) >>> 0;
}

function concat(parts) {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}
