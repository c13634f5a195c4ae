// A private sound server for the Node suites and benchmarks: pulseaudio with its own home and
// runtime folder and one null sink. The service and the pactl/paplay runs reach it through the
// environment in `env`; readiness is polled with pactl.
//
//   const pulse = await startPulse();
//   const svc = await startService(relay, { env: pulse.env });
//   await pulse.pactl("set-sink-volume", pulse.sink, "70%");
//   const play = pulse.play(0.5, 8);   // a tone of peak amplitude 0.5 for 8 s; play.kill()
//   await pulse.stop();

import { execFile, spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

/** A mono 16-bit 48 kHz WAV of a 440 Hz sine of peak amplitude a, secs long. */
export function toneWav(a, secs) {
  const rate = 48000;
  const n = Math.round(rate * secs);
  const b = Buffer.alloc(44 + n * 2);
  b.write("RIFF", 0);
  b.writeUInt32LE(36 + n * 2, 4);
  b.write("WAVEfmt ", 8);
  b.writeUInt32LE(16, 16);
  b.writeUInt16LE(1, 20);
  b.writeUInt16LE(1, 22);
  b.writeUInt32LE(rate, 24);
  b.writeUInt32LE(rate * 2, 28);
  b.writeUInt16LE(2, 32);
  b.writeUInt16LE(16, 34);
  b.write("data", 36);
  b.writeUInt32LE(n * 2, 40);
  for (let i = 0; i < n; i++) b.writeInt16LE(Math.round(a * 32767 * Math.sin((2 * Math.PI * 440 * i) / rate)), 44 + i * 2);
  return b;
}

export async function startPulse({ sink = "quillo_out", description = "Quillo" } = {}) {
  const root = mkdtempSync(join(tmpdir(), "quillo-pulse-"));
  mkdirSync(join(root, "run"), { mode: 0o700 });
  const env = { PULSE_SERVER: `unix:${join(root, "run/pulse/native")}`, PULSE_COOKIE: join(root, "cookie") };
  const child = spawn(
    "pulseaudio",
    ["--daemonize=no", "--use-pid-file=no", "--exit-idle-time=-1", "-n", "--load=module-native-protocol-unix",
      `--load=module-null-sink sink_name=${sink} sink_properties=device.description=${description}`],
    { env: { ...process.env, HOME: root, XDG_RUNTIME_DIR: join(root, "run") }, stdio: "ignore" },
  );
  const exited = new Promise((done) => child.once("exit", done));
  const players = new Set();

  const pactl = (...args) =>
    new Promise((resolve) =>
      execFile("pactl", args, { env: { ...process.env, ...env }, timeout: 5000 }, (err, stdout) => resolve(err ? null : stdout)),
    );
  const pulse = {
    env,
    sink,
    pactl,
    /** The channel volumes of the sink in percent, as pactl shows them. */
    percents: async () => [...((await pactl("get-sink-volume", sink)) ?? "").matchAll(/(\d+)%/g)].map((m) => Number(m[1])),
    /** Plays a tone on the sink; kill() stops it. */
    play: (a, secs) => {
      const file = join(root, `tone-${a}-${secs}.wav`);
      writeFileSync(file, toneWav(a, secs));
      const p = spawn("paplay", [`--device=${sink}`, file], { env: { ...process.env, ...env }, stdio: "ignore" });
      players.add(p);
      p.once("exit", () => players.delete(p));
      return p;
    },
    stop: async () => {
      for (const p of players) p.kill("SIGTERM");
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
      await exited;
      rmSync(root, { recursive: true, force: true });
    },
  };
  const end = Date.now() + 10000;
  while (!((await pactl("info")) ?? "").includes("Default Sink:")) {
    if (Date.now() > end || child.exitCode !== null) {
      await pulse.stop();
      throw new Error("pulseaudio did not start");
    }
    await new Promise((r) => setTimeout(r, 10));
  }
  return pulse;
}
