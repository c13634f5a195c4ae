// A stand-in for the Cloudflare API, as much of it as an own relay's deployment uses: the account
// list, the workers.dev subdomain, the script list, the upload, and the switch that turns a
// script's address on. It records every request and checks the upload strictly. An accepted upload
// is started for real, on the local Workers runtime; the "workers domain" server passes requests
// and WebSocket upgrades on to it, so the service reaches its new relay at `workersDomain`.
//
//   const cf = await startFakeCloudflare({ token, subdomain: null, failPuts: 2 });
//   // service env: QUILLO_CLOUDFLARE_API=cf.api  QUILLO_WORKERS_DOMAIN=cf.workersDomain
//   cf.requests      [{ method, path, auth, type, body }]
//   await cf.stop();

import { copyFileSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer, request as httpRequest } from "node:http";
import { connect } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { REPO, RELAY_CONFIG, startRelay } from "../js/relay-harness.mjs";

export const WORKER = readFileSync(join(REPO, "resources/relay/worker.js"));
const ACCOUNT = "0123456789abcdef0123456789abcdef";
const BOUNDARY = /^ql-[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$/;

/** What the upload's metadata must be, key for key and in this order. */
export function expectedMetadata(firstUpload) {
  const m = {
    main_module: "worker.js",
    compatibility_date: "2026-05-01",
    bindings: [{ type: "durable_object_namespace", name: "ROOMS", class_name: "Room" }],
  };
  if (firstUpload) m.migrations = { new_tag: "v1", new_sqlite_classes: ["Room"] };
  return m;
}

/**
 * @param {object} o
 * @param {string} o.token       the only token accepted (anything else: 403)
 * @param {string|null} [o.subdomain]  the account's workers.dev subdomain; null: none yet
 * @param {number} [o.failPuts]  subdomain creations refused before one is accepted
 * @param {string[]} [o.scripts] scripts already on the account
 * @param {string|{status: number, body: string}} [o.uploadError] refuse the upload with this
 *   message, or answer it with this status and (not JSON) body
 */
export async function startFakeCloudflare({ token, subdomain = null, failPuts = 0, scripts = [], uploadError } = {}) {
  const requests = [];
  // Tests may change subdomain, failPuts, uploadError and accounts (the list) between deployments.
  const state = { subdomain, failPuts, uploadError, scripts: new Set(scripts), relay: null, uploads: [] };
  const stops = [];

  const api = createServer(async (req, res) => {
    const body = await readBody(req);
    const path = req.url.replace(/^\/client\/v4/, "");
    requests.push({ method: req.method, path, auth: req.headers.authorization, type: req.headers["content-type"], body });
    const reply = (status, payload) => {
      res.writeHead(status, { "content-type": "application/json" });
      res.end(JSON.stringify(payload));
    };
    const ok = (result) => reply(200, { success: true, errors: [], messages: [], result });
    const fail = (status, message, code = 10000) => reply(status, { success: false, errors: [{ code, message }], messages: [], result: null });

    if (!req.url.startsWith("/client/v4/")) return fail(404, "not an API path");
    if (req.headers.authorization !== `Bearer ${token}`) return fail(403, "Authentication error");
    const account = `/accounts/${ACCOUNT}`;
    const route = `${req.method} ${path}`;
    try {
      if (route === "GET /accounts") return ok(state.accounts ?? [{ id: ACCOUNT, name: "Test account" }]);
      if (route === `GET ${account}/workers/subdomain`) {
        if (!state.subdomain) return fail(404, "This account does not have a workers.dev subdomain.", 10007);
        return ok({ subdomain: state.subdomain });
      }
      if (route === `PUT ${account}/workers/subdomain`) {
        const asked = JSON.parse(body.toString("utf8"));
        if (req.headers["content-type"] !== "application/json") return fail(400, "fake: JSON expected");
        if (state.failPuts > 0) {
          state.failPuts--;
          return fail(409, "This subdomain is already taken.", 10032);
        }
        state.subdomain = asked.subdomain;
        return ok({ subdomain: asked.subdomain });
      }
      if (route === `GET ${account}/workers/scripts`)
        return ok([{ id: "unrelated" }, ...[...state.scripts].map((id) => ({ id, created_on: "2026-01-01T00:00:00Z" }))]);
      if (route === `PUT ${account}/workers/scripts/quillo`) {
        const refusal = state.uploadError;
        if (typeof refusal === "string") return fail(400, refusal, 10021);
        if (refusal) return res.writeHead(refusal.status, { "content-type": "text/html" }).end(refusal.body);
        const upload = parseUpload(req.headers["content-type"], body);
        const first = !state.scripts.has("quillo");
        assertSame(upload.metadata, JSON.stringify(expectedMetadata(first)), "metadata");
        if (!upload.script.equals(WORKER)) throw new Error("the script is not the relay worker, byte for byte");
        state.uploads.push({ first, boundary: upload.boundary });
        state.scripts.add("quillo");
        await runUploaded(upload.script);
        return ok({ id: "quillo" });
      }
      if (route === `POST ${account}/workers/scripts/quillo/subdomain`) {
        assertSame(body.toString("utf8"), '{"enabled":true,"previews_enabled":false}', "switch body");
        return ok(null);
      }
      return fail(404, `fake: no route ${route}`);
    } catch (err) {
      return fail(400, `fake: ${err.message}`);
    }
  });

  // The uploaded bytes on the local runtime, replacing an earlier upload.
  async function runUploaded(script) {
    const dir = mkdtempSync(join(tmpdir(), "quillo-cf-"));
    stops.push(() => rmSync(dir, { recursive: true, force: true }));
    writeFileSync(join(dir, "worker.js"), script);
    copyFileSync(RELAY_CONFIG, join(dir, "workerd.capnp"));
    const old = state.relay;
    state.relay = await startRelay({ config: join(dir, "workerd.capnp") });
    if (old) await old.stop();
  }

  // The new relay's public address: everything goes on to the runtime the last upload started.
  const domain = createServer((req, res) => {
    if (!state.relay) {
      res.writeHead(503).end("no worker deployed");
      return;
    }
    const up = httpRequest({ host: "127.0.0.1", port: state.relay.port, method: req.method, path: req.url, headers: req.headers }, (r) => {
      res.writeHead(r.statusCode, r.headers);
      r.pipe(res);
    });
    up.on("error", () => res.writeHead(502).end());
    req.pipe(up);
  });
  domain.on("upgrade", (req, socket, head) => {
    if (!state.relay) return socket.destroy();
    const up = connect(state.relay.port, "127.0.0.1", () => {
      let lines = `${req.method} ${req.url} HTTP/1.1\r\n`;
      for (let i = 0; i < req.rawHeaders.length; i += 2) lines += `${req.rawHeaders[i]}: ${req.rawHeaders[i + 1]}\r\n`;
      up.write(lines + "\r\n");
      up.write(head);
      up.pipe(socket);
      socket.pipe(up);
    });
    const end = () => {
      up.destroy();
      socket.destroy();
    };
    up.on("error", end);
    socket.on("error", end);
  });

  const apiPort = await listen(api);
  const domainPort = await listen(domain);
  return {
    api: `http://127.0.0.1:${apiPort}`,
    workersDomain: `127.0.0.1:${domainPort}`,
    requests,
    state,
    async stop() {
      api.closeAllConnections();
      domain.closeAllConnections();
      await Promise.all([new Promise((r) => api.close(r)), new Promise((r) => domain.close(r))]);
      if (state.relay) await state.relay.stop();
      for (const s of stops) s();
    },
  };
}

/** The two parts of an upload, checked line for line: {boundary, metadata (text), script (bytes)}. */
export function parseUpload(contentType, body) {
  const m = /^multipart\/form-data; boundary=(.+)$/.exec(contentType ?? "");
  if (!m) throw new Error(`content type ${contentType}`);
  const boundary = m[1];
  if (!BOUNDARY.test(boundary)) throw new Error(`boundary ${boundary}`);
  const metaHead =
    `--${boundary}\r\n` +
    'Content-Disposition: form-data; name="metadata"; filename="metadata.json"\r\n' +
    "Content-Type: application/json\r\n\r\n";
  const scriptHead =
    `\r\n--${boundary}\r\n` +
    'Content-Disposition: form-data; name="worker.js"; filename="worker.js"\r\n' +
    "Content-Type: application/javascript+module\r\n\r\n";
  const tail = Buffer.from(`\r\n--${boundary}--\r\n`);
  if (!body.subarray(0, metaHead.length).equals(Buffer.from(metaHead))) throw new Error("metadata part headers");
  const split = body.indexOf(scriptHead, metaHead.length);
  if (split < 0) throw new Error("script part headers");
  if (!body.subarray(body.length - tail.length).equals(tail)) throw new Error("closing boundary");
  return {
    boundary,
    metadata: body.subarray(metaHead.length, split).toString("utf8"),
    script: body.subarray(split + scriptHead.length, body.length - tail.length),
  };
}

function assertSame(got, want, what) {
  if (got !== want) throw new Error(`${what}: ${got} instead of ${want}`);
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const parts = [];
    req.on("data", (c) => parts.push(c));
    req.on("end", () => resolve(Buffer.concat(parts)));
    req.on("error", reject);
  });
}

function listen(server) {
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server.address().port)));
}
