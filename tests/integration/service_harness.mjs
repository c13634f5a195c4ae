// A real `quillo --headless` for tests and benchmarks: private XDG folders (config, state, runtime)
// whose state file points the service at the given relay host, its terminal output and log for
// awaiting, and the control commands run the way a user types them.
//
//   const svc = await startService(relay);        // linked to the relay, pairing address known
//   const phone = await ScriptedPhone.connect(relay.wsUrl, svc.room, svc.key);
//   const { code, stdout } = await svc.quillo("allow", "1234");
//   await svc.stop();                               // SIGTERM; resolves with the exit code

import { execFile, spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { REPO } from "../js/relay-harness.mjs";

export const QUILLO_BIN = process.env.QUILLO_BIN || join(REPO, "build/debug/app/quillo");
const WAIT_MS = 15000;

/** Polls fn until it returns something truthy; fails with `what` after ms. */
export async function until(fn, what, ms = WAIT_MS) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

/** `state`: fields for the state file; `env`: variables for the service on top of this process's (DISPLAY...). */
export async function startService(relay, { state = {}, env: extraEnv = {} } = {}) {
  const root = mkdtempSync(join(tmpdir(), "quillo-svc-"));
  const env = {
    ...process.env,
    ...extraEnv,
    XDG_CONFIG_HOME: join(root, "config"),
    XDG_STATE_HOME: join(root, "state"),
    XDG_RUNTIME_DIR: join(root, "run"),
    XDG_DATA_HOME: join(root, "data"), // the trash
  };
  mkdirSync(join(root, "config/quillo"), { recursive: true });
  mkdirSync(join(root, "state"), { recursive: true });
  mkdirSync(join(root, "run"), { recursive: true, mode: 0o700 });
  writeFileSync(join(root, "config/quillo/state.json"), JSON.stringify({ relayHost: relay.host, shotsDir: join(root, "Screenshots"), ...state }));
  const logFile = join(root, "state/quillo/quillo.log");

  const child = spawn(QUILLO_BIN, ["--headless"], { env, stdio: ["ignore", "pipe", "pipe"] });
  let out = "";
  child.stdout.setEncoding("utf8").on("data", (c) => (out += c));
  child.stderr.setEncoding("utf8").on("data", (c) => (out += c));
  const exited = new Promise((done) => child.once("exit", (code, signal) => done(code ?? signal)));

  const log = () => {
    try {
      return readFileSync(logFile, "utf8");
    } catch {
      return "";
    }
  };
  // Log lines without their time stamps.
  const logLines = () => log().split("\n").filter(Boolean).map((l) => l.slice(l.indexOf(" ") + 1));
  const svc = {
    root,
    env,
    child,
    out: () => out,
    log,
    logLines,
    /** The first log line matching (a string is matched whole); waits for it. */
    waitLog: (match, ms) =>
      until(() => logLines().find((l) => (typeof match === "string" ? l === match : match.test(l))), `log ${match}`, ms),
    /** Waits until the terminal output matches; returns the match. */
    waitOut: (re, ms) => until(() => out.match(re), `output ${re}`, ms),
    /** Runs `quillo ARGS...` as a user would, against this service. */
    quillo: (...args) =>
      new Promise((resolve) => {
        execFile(QUILLO_BIN, args, { env, timeout: WAIT_MS }, (err, stdout, stderr) =>
          resolve({ code: err ? err.code : 0, stdout, stderr }),
        );
      }),
    /** Like quillo(), with `input` on its standard input and a time limit of its own. */
    quilloWith: ({ input = "", ms = WAIT_MS }, ...args) =>
      new Promise((resolve) => {
        const c = execFile(QUILLO_BIN, args, { env, timeout: ms }, (err, stdout, stderr) =>
          resolve({ code: err ? err.code : 0, stdout, stderr }),
        );
        c.stdin.end(input);
      }),
    stop: async () => {
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
      const code = await exited;
      rmSync(root, { recursive: true, force: true });
      return code;
    },
  };
  try {
    const [, url] = await svc.waitOut(/Pairing address: (\S+)/);
    const u = new URL(url);
    Object.assign(svc, { url, room: u.searchParams.get("r"), key: new URLSearchParams(u.hash.slice(1)).get("k") });
    await svc.waitLog(/^relay: linked after/);
  } catch (err) {
    await svc.stop();
    throw new Error(`${err.message}\n--- output ---\n${out}\n--- log ---\n${log()}`);
  }
  return svc;
}

/** The next JSON message from the computer whose "t" is t (others are skipped). */
export async function nextMessage(phone, t, ms) {
  for (;;) {
    const p = await phone.nextPayload(ms);
    if (p.kind === 0 && (t === undefined || p.msg.t === t)) return p.msg;
  }
}

/** The next n JSON messages from the computer, in order. */
export async function nextMessages(phone, n, ms) {
  const got = [];
  while (got.length < n) got.push(await nextMessage(phone, undefined, ms));
  return got;
}

/** A device id as a phone makes one: 24 letters and digits. */
export function deviceId() {
  const abc = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  return Array.from(crypto.getRandomValues(new Uint8Array(24)), (b) => abc[b % abc.length]).join("");
}
