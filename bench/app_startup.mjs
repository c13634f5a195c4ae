// Driven by bench/app.sh: starts the app again and again on one Xvfb and times its window, then
// watches its CPU time while it idles. Goals: window < 500 ms; idle CPU < 0.3% of one core with
// the window hidden, < 1% with it shown and nothing changing.
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const QUILLO = process.env.QUILLO_BIN;
const X_DESK = process.env.X_DESK;
const STARTS = Number(process.argv[2] || 7);
const IDLE_S = Number(process.argv[3] || 60);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const TICKS = Number(execFileSync("getconf", ["CLK_TCK"]).toString().trim());

function lines(child) {
  let buf = "";
  const waiters = [];
  child.stdout.setEncoding("utf8").on("data", (c) => {
    buf += c;
    let nl;
    while ((nl = buf.indexOf("\n")) >= 0) {
      const line = buf.slice(0, nl);
      buf = buf.slice(nl + 1);
      waiters.shift()?.(line);
    }
  });
  return () => new Promise((r) => waiters.push(r));
}

async function startXvfb() {
  const x = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
    { stdio: ["ignore", "ignore", "ignore", "pipe"] });
  const display = await new Promise((r) => x.stdio[3].setEncoding("utf8").once("data", (d) => r(`:${d.trim()}`)));
  return { x, display };
}

function freshHome() {
  const root = mkdtempSync(join(tmpdir(), "quillo-bench-app-"));
  mkdirSync(join(root, "config/quillo"), { recursive: true });
  mkdirSync(join(root, "run"), { mode: 0o700 });
  // No relay answers here: start-up must not wait for one.
  writeFileSync(join(root, "config/quillo/state.json"), JSON.stringify({ relayHost: "127.0.0.1:9" }));
  return root;
}

function envFor(display, root) {
  const env = { ...process.env, DISPLAY: display, XDG_CONFIG_HOME: join(root, "config"),
    XDG_STATE_HOME: join(root, "state"), XDG_RUNTIME_DIR: join(root, "run") };
  delete env.QT_QPA_PLATFORM;
  return env;
}

async function stop(app) {
  const done = new Promise((r) => app.once("exit", r));
  app.kill("SIGTERM");
  await done;
}

// Milliseconds from spawn to the window being mapped.
async function timeStart(display, root) {
  const env = envFor(display, root);
  const watch = spawn(X_DESK, ["wait-map", "Quillo", "15000"], { env, stdio: ["ignore", "pipe", "inherit"] });
  const next = lines(watch);
  if ((await next()) !== "ready") throw new Error("x_desk not ready");
  const t0 = performance.now();
  const app = spawn(QUILLO, [], { env, stdio: "ignore" });
  const mapped = await next();
  const ms = performance.now() - t0;
  if (!mapped?.startsWith("mapped")) throw new Error("no window");
  return { ms, app, id: mapped.split(" ")[1] };
}

function cpuSeconds(pid) {
  const f = readFileSync(`/proc/${pid}/stat`, "utf8");
  const fields = f.slice(f.lastIndexOf(")") + 2).split(" ");
  return (Number(fields[11]) + Number(fields[12])) / TICKS;  // utime + stime
}

async function idle(app, seconds) {
  const c0 = cpuSeconds(app.pid), t0 = performance.now();
  await sleep(seconds * 1000);
  return (100 * (cpuSeconds(app.pid) - c0)) / ((performance.now() - t0) / 1000);
}

const { x, display } = await startXvfb();
try {
  const times = [];
  for (let i = 0; i < STARTS; i++) {
    const root = freshHome();
    const { ms, app } = await timeStart(display, root);
    times.push(ms);
    await stop(app);
    rmSync(root, { recursive: true, force: true });
  }
  times.sort((a, b) => a - b);
  const median = times[Math.floor(times.length / 2)];
  console.log(`start to window shown: median ${median.toFixed(0)} ms, min ${times[0].toFixed(0)}, max ${times.at(-1).toFixed(0)} (${STARTS} starts; goal < 500 ms)`);

  const root = freshHome();
  const env = envFor(display, root);
  const { app, id } = await timeStart(display, root);
  await sleep(3000);  // past start-up work
  execFileSync(X_DESK, ["close", id], { env });
  await sleep(500);
  const hidden = await idle(app, IDLE_S);
  console.log(`idle CPU, window hidden: ${hidden.toFixed(3)}% of one core over ${IDLE_S} s (goal < 0.3%)`);
  execFileSync(QUILLO, [], { env });  // a second start brings the window back
  await sleep(500);
  const shown = await idle(app, IDLE_S);
  console.log(`idle CPU, window shown: ${shown.toFixed(3)}% of one core over ${IDLE_S} s (goal < 1%)`);
  await stop(app);
  rmSync(root, { recursive: true, force: true });
} finally {
  x.kill("SIGTERM");
}
