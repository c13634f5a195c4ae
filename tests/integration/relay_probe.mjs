// Runs tests/tools/relay_probe (the computer's relay link on its own) and collects what it
// reports, for the integration tests and the relay link benchmark.
//
//   const probe = await Probe.start(relay.host, { state: { room } });   // state.json fields
//   await probe.log("relay: dialing (launch)");      // a log line (string or RegExp)
//   await probe.seen((e) => e.ev === "up");          // any event, past or future
//   await probe.stop();
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { createInterface } from "node:readline";

const WAIT_MS = 10000;
const REPO = resolve(import.meta.dirname ?? new URL(".", import.meta.url).pathname, "../..");

/** The probe executable: $QUILLO_RELAY_PROBE, else the one in $QUILLO_BUILD (as ctest sets it). */
export function probePath() {
  if (process.env.QUILLO_RELAY_PROBE) return process.env.QUILLO_RELAY_PROBE;
  const build = process.env.QUILLO_BUILD;
  const path = build && join(resolve(REPO, build), "tests/tools/relay_probe");
  if (!path || !existsSync(path)) {
    throw new Error("relay_probe not found: set QUILLO_BUILD to a build folder with tests (or QUILLO_RELAY_PROBE)");
  }
  return path;
}

export class Probe {
  /**
   * Starts the probe on a fresh state folder (seeded with `state` fields) and waits until it is
   * ready. quiet: no event per message (benchmarks).
   */
  static async start(host, { state = null, path = probePath(), quiet = false } = {}) {
    const dir = mkdtempSync(join(tmpdir(), "quillo-probe-"));
    if (state) writeFileSync(join(dir, "state.json"), JSON.stringify(state));
    const child = spawn(path, ["--host", host, "--state", dir, ...(quiet ? ["--quiet"] : [])], {
      stdio: ["pipe", "pipe", "inherit"],
      env: { ...process.env, XDG_STATE_HOME: join(dir, "xdg-state"), XDG_CONFIG_HOME: join(dir, "xdg-config") },
    });
    const probe = new Probe(child, dir);
    const ready = await probe.seen((e) => e.ev === "ready");
    Object.assign(probe, { room: ready.room, token: ready.token, secret: ready.secret });
    return probe;
  }

  constructor(child, dir) {
    this.child = child;
    this.dir = dir;
    this.events = [];
    this.waiters = new Set();
    this.exited = new Promise((done) => child.once("exit", done));
    createInterface({ input: child.stdout }).on("line", (line) => {
      let event;
      try {
        event = JSON.parse(line);
      } catch {
        return;
      }
      event.at = performance.now(); // when it arrived here, in ms
      this.events.push(event);
      for (const w of [...this.waiters]) w();
    });
  }

  get pid() {
    return this.child.pid;
  }

  /** The first event, already seen or still to come, that matches. Fails after `ms`. */
  seen(match, ms = WAIT_MS) {
    return new Promise((resolvePromise, reject) => {
      const look = () => {
        const hit = this.events.find(match);
        if (!hit) return;
        finish();
        resolvePromise(hit);
      };
      const timer = setTimeout(() => {
        finish();
        reject(new Error(`probe: nothing matching ${match} within ${ms} ms; events:\n${this.events.map((e) => JSON.stringify(e)).join("\n")}`));
      }, ms);
      const finish = () => {
        clearTimeout(timer);
        this.waiters.delete(look);
      };
      this.waiters.add(look);
      look();
    });
  }

  /** A log line equal to `line` (string) or matching it (RegExp). */
  log(line, ms) {
    const match = typeof line === "string" ? (l) => l === line : (l) => line.test(l);
    return this.seen((e) => e.ev === "log" && match(e.line), ms);
  }

  count(match) {
    return this.events.filter(match).length;
  }

  /** state.json as the probe saved it. */
  savedState() {
    return JSON.parse(readFileSync(join(this.dir, "state.json"), "utf8"));
  }

  command(line) {
    this.child.stdin.write(line + "\n");
  }

  /** Asks the probe to quit; fails when it did not end cleanly (a sanitizer report, a crash). */
  async stop() {
    if (this.child.exitCode === null && this.child.signalCode === null) {
      this.child.stdin.end("quit\n");
      const timer = setTimeout(() => this.child.kill("SIGKILL"), 5000);
      await this.exited;
      clearTimeout(timer);
    }
    rmSync(this.dir, { recursive: true, force: true });
    const { exitCode, signalCode } = this.child;
    if (exitCode !== 0) throw new Error(`relay_probe ended with ${signalCode ?? `exit code ${exitCode}`}`);
  }
}
