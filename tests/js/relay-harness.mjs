// Starts the relay (resources/relay/worker.js) on the local Workers runtime,
// for tests and benchmarks.
//
//   import { startRelay } from "../js/relay-harness.mjs";
//   const relay = await startRelay();
//   // relay.url  "http://127.0.0.1:PORT"   relay.wsUrl "ws://127.0.0.1:PORT"
//   // relay.host "127.0.0.1:PORT"          relay.port  PORT
//   ...
//   await relay.stop();
//
// Every call gets its own workerd process on a free loopback port (chosen by
// workerd itself, so there is no race for the port) and a fresh, empty
// storage folder. stop() kills the process with SIGKILL (workerd would wait
// for open WebSockets on SIGTERM) and deletes the folder; it is safe to call
// twice, and a process left running when Node exits is killed then too.

import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import workerd from "workerd";

export const REPO = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
export const RELAY_CONFIG = join(REPO, "resources/relay/workerd.capnp");

// The npm package is CommonJS: its path to the binary is the "default" export.
const workerdPath = workerd.default ?? workerd;
const START_TIMEOUT_MS = 15000;
const LOG_KEEP_BYTES = 64 * 1024;

// Processes still running (with their folders); cleaned up if Node exits without stop().
const running = new Map();
process.once("exit", () => {
  for (const [child, dataDir] of running) {
    child.kill("SIGKILL");
    rmSync(dataDir, { recursive: true, force: true });
  }
});

/**
 * Starts workerd with a capnp config that has a socket "http" and a disk
 * service "data" (the relay's config, or another one such as the
 * benchmark's floor worker).
 * @param {{config?: string, verbose?: boolean, port?: number, dataDir?: string}} [options]
 *   verbose: pass workerd's --verbose and echo its output to this process's stderr.
 *   port, dataDir: listen there and keep that storage (a restart of an earlier relay).
 * @returns {Promise<{host: string, port: number, url: string, wsUrl: string, pid: number, dataDir: string, log: () => string, stop: () => Promise<void>}>}
 */
export async function startRelay({ config = RELAY_CONFIG, verbose = false, port = 0, dataDir: keepDir = null } = {}) {
  // port and keepDir restart a relay where it was, with its rooms (keepDir is not deleted).
  const dataDir = keepDir ?? mkdtempSync(join(tmpdir(), "quillo-relay-"));
  const args = ["serve", config, "-s", `http=127.0.0.1:${port}`, "-d", `data=${dataDir}`, "--control-fd", "3"];
  if (verbose) args.push("--verbose");
  const child = spawn(workerdPath, args, { stdio: ["ignore", "pipe", "pipe", "pipe"] });

  let output = "";
  const keep = (chunk) => {
    output = (output + chunk).slice(-LOG_KEEP_BYTES);
    if (verbose) process.stderr.write(chunk);
  };
  child.stdout.setEncoding("utf8").on("data", keep);
  child.stderr.setEncoding("utf8").on("data", keep);

  const exited = new Promise((done) => child.once("exit", done));
  running.set(child, dataDir);

  let stopped = false;
  const stop = async () => {
    if (stopped) return;
    stopped = true;
    if (child.exitCode === null && child.signalCode === null) child.kill("SIGKILL");
    if (child.pid !== undefined) await exited;
    running.delete(child);
    if (!keepDir) rmSync(dataDir, { recursive: true, force: true });
  };

  let listening;
  try {
    listening = await listenPort(child, exited);
  } catch (err) {
    await stop();
    throw new Error(`workerd did not start: ${err.message}\n${output}`);
  }
  const host = `127.0.0.1:${listening}`;
  return { host, port: listening, url: `http://${host}`, wsUrl: `ws://${host}`, pid: child.pid, dataDir, log: () => output, stop };
}

// workerd writes one JSON line per socket to the control fd once it listens.
function listenPort(child, exited) {
  return new Promise((resolvePort, reject) => {
    let buffer = "";
    const timer = setTimeout(() => reject(new Error("no listening socket after 15 s")), START_TIMEOUT_MS);
    child.stdio[3].setEncoding("utf8").on("data", (chunk) => {
      buffer += chunk;
      for (const line of buffer.split("\n").slice(0, -1)) {
        try {
          const event = JSON.parse(line);
          if (event.event === "listen" && event.socket === "http") {
            clearTimeout(timer);
            resolvePort(event.port);
          }
        } catch {}
      }
      buffer = buffer.slice(buffer.lastIndexOf("\n") + 1);
    });
    child.once("error", (err) => {
      clearTimeout(timer);
      reject(err);
    });
    exited.then((code) => {
      clearTimeout(timer);
      reject(new Error(`exited with ${code}`));
    });
  });
}
