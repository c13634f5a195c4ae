// A private X display for the end-to-end tests: Xvfb on a display it picks itself (-displayfd,
// so there is no race for the number) and the x_recorder window on it, whose events the tests
// wait for.
//
//   const desk = await startDesktop();              // desk.display ":N", desk.w, desk.h, desk.start {x, y}
//   const mark = desk.mark();
//   await desk.waitFor((evs) => evs.some((e) => e.ev === "press"), "a click", mark);
//   desk.typed(mark)                                // text of the key presses since mark
//   await desk.stop();                              // recorder and Xvfb killed, waited for
//
// Anything missing (Xvfb, the recorder) fails the test: nothing here skips.

import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { REPO } from "../js/relay-harness.mjs";
import { until } from "../integration/service_harness.mjs";

export const RECORDER = join(process.env.QUILLO_BUILD || join(REPO, "build/debug"), "tests/tools/x_recorder");
const START_MS = 15000;

// Whatever is still running when Node exits goes with it.
const running = new Set();
process.once("exit", () => {
  for (const child of running) child.kill("SIGKILL");
});

function track(child) {
  running.add(child);
  const exited = new Promise((done) => child.once("exit", (code, signal) => done(code ?? signal)));
  child.once("error", () => {}); // reported through the start-up wait
  const alive = () => child.pid !== undefined && child.exitCode === null && child.signalCode === null;
  // SIGTERM lets Xvfb remove its lock and socket; whatever ignores it for 5 s is killed.
  const kill = async (signal = "SIGKILL") => {
    if (alive()) child.kill(signal);
    if (signal !== "SIGKILL" && child.pid !== undefined) {
      const timer = setTimeout(() => alive() && child.kill("SIGKILL"), 5000);
      await exited;
      clearTimeout(timer);
    }
    if (child.pid !== undefined) await exited;
    running.delete(child);
  };
  return { exited, kill };
}

// The first line a child writes on the stream, or an error when it exits or stays silent.
function firstLine(child, stream, what) {
  return new Promise((resolve, reject) => {
    let buf = "";
    const timer = setTimeout(() => reject(new Error(`${what}: nothing after ${START_MS} ms`)), START_MS);
    stream.setEncoding("utf8").on("data", (c) => {
      buf += c;
      const nl = buf.indexOf("\n");
      if (nl >= 0) {
        clearTimeout(timer);
        resolve(buf.slice(0, nl));
      }
    });
    child.once("error", (err) => { clearTimeout(timer); reject(new Error(`${what}: ${err.message}`)); });
    child.once("exit", (code, sig) => { clearTimeout(timer); reject(new Error(`${what} exited with ${code ?? sig}`)); });
  });
}

export async function startDesktop({ width = 1920, height = 1080 } = {}) {
  const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", `${width}x${height}x24`, "-nolisten", "tcp", "-noreset"],
    { stdio: ["ignore", "ignore", "pipe", "pipe"] });
  const x = track(xvfb);
  let xlog = "";
  xvfb.stderr.setEncoding("utf8").on("data", (c) => (xlog = (xlog + c).slice(-8000)));
  let display;
  try {
    display = `:${(await firstLine(xvfb, xvfb.stdio[3], "Xvfb")).trim()}`;
  } catch (err) {
    await x.kill();
    throw new Error(`${err.message}\n${xlog}`);
  }

  if (!existsSync(RECORDER)) {
    await x.kill();
    throw new Error(`no recorder at ${RECORDER}: build the x_recorder target`);
  }
  // Its input stays open: the recorder ends when it closes.
  const rec = spawn(RECORDER, [], { env: { ...process.env, DISPLAY: display }, stdio: ["pipe", "pipe", "pipe"] });
  const r = track(rec);
  let rlog = "";
  rec.stderr.setEncoding("utf8").on("data", (c) => (rlog += c));
  const events = [];
  let ready;
  try {
    const lines = rec.stdout.setEncoding("utf8");
    ready = await new Promise((resolve, reject) => {
      let buf = "";
      const timer = setTimeout(() => reject(new Error(`recorder: not ready after ${START_MS} ms`)), START_MS);
      lines.on("data", (c) => {
        buf += c;
        let nl;
        while ((nl = buf.indexOf("\n")) >= 0) {
          const ev = JSON.parse(buf.slice(0, nl));
          buf = buf.slice(nl + 1);
          if (ev.ready) {
            clearTimeout(timer);
            resolve(ev);
          } else events.push(ev);
        }
      });
      rec.once("exit", (code, sig) => { clearTimeout(timer); reject(new Error(`recorder exited with ${code ?? sig}`)); });
    });
  } catch (err) {
    await r.kill();
    await x.kill();
    throw new Error(`${err.message}\n${rlog}`);
  }

  const since = (mark) => events.slice(mark);
  return {
    display,
    w: ready.w,
    h: ready.h,
    start: { x: ready.x, y: ready.y },
    events,
    /** A place in the event list: later calls look at what came after it. */
    mark: () => events.length,
    since,
    /** Waits until pred(events since mark) is truthy; returns its value. */
    waitFor: (pred, what, mark = 0, ms = START_MS) =>
      until(() => pred(since(mark)), `${what}; the recorder saw ${JSON.stringify(since(mark)).slice(-2000)}`, ms),
    /** The text the key presses since mark typed. */
    typed: (mark = 0) => since(mark).filter((e) => e.ev === "key").map((e) => e.text).join(""),
    async stop() {
      rec.stdin.end();
      await r.kill();
      await x.kill("SIGTERM");
    },
  };
}
