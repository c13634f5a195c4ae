// The desktop app on a private X display with a small XEmbed tray (trayer): the tray icon shows
// and its menu opens, the window carries a QR code that decodes to the pairing address, and a
// phone page that knocks is let in with the window's ALLOW, after which its touchpad moves the
// pointer. Screenshots are kept under the build folder's artefacts/ for a person to look at.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import { REPO, startRelay } from "../js/relay-harness.mjs";
import { launchPhoneBrowser } from "../js/browser.mjs";
import { remoteView } from "../web/harness.mjs";
import { QUILLO_BIN, until } from "../integration/service_harness.mjs";
import { startDesktop } from "./desktop.mjs";

const BUILD = process.env.QUILLO_BUILD || join(REPO, "build/debug");
const X_DESK = join(BUILD, "tests/tools/x_desk");
const ARTEFACTS = join(BUILD, "artefacts");
const WAIT_MS = 20000;
const run = promisify(execFile);

describe("the desktop app", () => {
  let desk, relay, trayer, app, browser, root, env, url;
  let appOut = "";
  const x = async (...args) => (await run(X_DESK, args, { env, encoding: "buffer", maxBuffer: 64 << 20 })).stdout;
  const windows = async () => (await x("windows")).toString().split("\n").filter(Boolean).map((l) => JSON.parse(l));
  const log = () => { try { return readFileSync(join(root, "state/quillo/quillo.log"), "utf8"); } catch { return ""; } };
  const waitLog = (re, what) => until(() => log().match(re), `${what}; log:\n${log()}\n${appOut}`, WAIT_MS);
  // The window of ours at the top level that is as wide as the main window is.
  const mainWindow = async () => (await windows()).find((w) => w.class === "Quillo" && w.depth === 1 && w.w === 460);

  before(async () => {
    desk = await startDesktop();
    relay = await startRelay();
    root = mkdtempSync(join(tmpdir(), "quillo-app-"));
    env = { ...process.env, DISPLAY: desk.display, XDG_CONFIG_HOME: join(root, "config"),
      XDG_STATE_HOME: join(root, "state"), XDG_RUNTIME_DIR: join(root, "run") };
    delete env.QT_QPA_PLATFORM;
    // The system's D-Bus library keeps a buffer to the end, which the leak checker would count.
    env.LSAN_OPTIONS = `suppressions=${join(REPO, "tests/lsan-system.supp")}`;
    mkdirSync(join(root, "config/quillo"), { recursive: true });
    mkdirSync(join(root, "run"), { recursive: true, mode: 0o700 });
    mkdirSync(join(root, "dev"));
    mkdirSync(ARTEFACTS, { recursive: true });
    writeFileSync(join(root, "config/quillo/state.json"), JSON.stringify({ relayHost: relay.host }));
    // The developer folder receives the pairing address: what the QR code must decode to.
    writeFileSync(join(root, "config/quillo/defaults.json"), JSON.stringify({ devDir: join(root, "dev") }));
    trayer = spawn("trayer", ["--edge", "top", "--widthtype", "pixel", "--width", "200", "--height", "24"],
      { env, stdio: "ignore" });
    await until(async () => (await windows()).some((w) => w.class === "trayer"), "the tray", WAIT_MS);
    app = spawn(QUILLO_BIN, [], { env, stdio: ["ignore", "pipe", "pipe"] });
    app.stdout.setEncoding("utf8").on("data", (c) => (appOut += c));
    app.stderr.setEncoding("utf8").on("data", (c) => (appOut += c));
    await waitLog(/relay: linked after/, "the relay link");
    url = await until(() => { try { return readFileSync(join(root, "dev/pair.txt"), "utf8").trim(); } catch { return ""; } }, "pair.txt");
  });
  after(async () => {
    await browser?.close();
    if (app && app.exitCode === null) {
      const exited = new Promise((done) => app.once("exit", (code, sig) => done(code ?? sig)));
      app.kill("SIGTERM");
      assert.equal(await exited, 0, `the app ended cleanly\n${appOut}`);
    }
    trayer?.kill();
    await relay?.stop();
    await desk?.stop();
    if (root) rmSync(root, { recursive: true, force: true });
  });

  it("runs headless, and says so, without a display", async () => {
    const home = mkdtempSync(join(tmpdir(), "quillo-nodisplay-"));
    mkdirSync(join(home, "run"), { mode: 0o700 });
    const bare = { ...process.env, XDG_CONFIG_HOME: join(home, "config"), XDG_STATE_HOME: join(home, "state"),
      XDG_RUNTIME_DIR: join(home, "run") };
    delete bare.DISPLAY;
    delete bare.WAYLAND_DISPLAY;
    delete bare.QT_QPA_PLATFORM;
    const child = spawn(QUILLO_BIN, [], { env: bare, stdio: ["ignore", "pipe", "pipe"] });
    let out = "";
    child.stdout.setEncoding("utf8").on("data", (c) => (out += c));
    child.stderr.setEncoding("utf8").on("data", (c) => (out += c));
    const exited = new Promise((done) => child.once("exit", (code, sig) => done(code ?? sig)));
    try {
      await until(() => /no display/.test(out) && /Pairing address: /.test(out), `headless output; got:\n${out}`, WAIT_MS);
    } finally {
      child.kill("SIGTERM");
      assert.equal(await exited, 0, out);
      rmSync(home, { recursive: true, force: true });
    }
  });

  it("shows its icon in the tray and opens the menu there", async () => {
    // XEmbed: the icon's window is taken into the tray's.
    const icon = await until(async () => (await windows()).find((w) => w.class === "Quillo" && w.depth > 1),
      "the icon inside the tray", WAIT_MS);
    await x("click", String(icon.x + Math.floor(icon.w / 2)), String(icon.y + Math.floor(icon.h / 2)), "3");
    // Without a window manager the menu is a plain top-level window of ours beside the main one.
    const main = await until(mainWindow, "the window", WAIT_MS);
    const isMenu = (w) => w.class === "Quillo" && w.depth === 1 && w.id !== main.id;
    const menu = await until(async () => (await windows()).find(isMenu), "the tray menu", WAIT_MS);
    assert.ok(menu.h > 60, `a menu with its items: ${JSON.stringify(menu)}`);
    await x("shot", join(ARTEFACTS, "app-tray-menu.png"));
    await x("click", String(desk.w - 50), String(desk.h - 50), "1");  // away: the menu closes
    await until(async () => !(await windows()).some(isMenu), "the menu to close", WAIT_MS);
  });

  it("shows the window with a QR code of the pairing address", async () => {
    const w = await until(mainWindow, "the window", WAIT_MS);
    assert.deepEqual([w.w, w.h], [460, 780]);
    const file = join(ARTEFACTS, "app-window.png");
    await x("shot", file);
    const { stdout } = await run("zbarimg", ["--raw", "-q", file]);
    assert.equal(stdout.trim(), url);
  });

  it("hides on close, and a second start brings the window back and ends", async () => {
    const w = await until(mainWindow, "the window", WAIT_MS);
    await x("close", String(w.id));
    await until(async () => !(await mainWindow()), "the window to hide", WAIT_MS);
    assert.equal(app.exitCode, null, "closing the window keeps the app running");
    const second = await run(QUILLO_BIN, [], { env, timeout: WAIT_MS });
    assert.match(second.stdout, /already running/);
    await until(mainWindow, "the window back", WAIT_MS);
  });

  it("lets a knocking page in with ALLOW, and its touchpad then moves the pointer", async () => {
    browser = await launchPhoneBrowser();
    const tab = await browser.newPage();
    const page = remoteView(tab); // the remote page runs in the loader's frame
    const state = (s) => page.waitForFunction((v) => document.body?.dataset.state === v, s, { timeout: WAIT_MS });
    await page.goto(url);
    await state("approve");
    await waitLog(/asks to be allowed/, "the knock");

    await x("shot", join(ARTEFACTS, "app-window-pending.png"));
    // Find ALLOW as a user does: the green button left of the red BLOCK in the pending panel.
    const w = await mainWindow();
    const allow = await until(async () => {
      const px = await x("raw", String(w.x), String(w.y), String(w.w), String(w.h));
      const at = (i, j) => px.subarray((j * w.w + i) * 3, (j * w.w + i) * 3 + 3);
      // By hue, not exact colours: scan lines and the edges' darkening dim them.
      const red = ([r, g, b]) => r > 140 && g < 0.35 * r && b < 0.35 * r;
      const green = ([r, g, b]) => g > 140 && r < 0.5 * g && b < 0.6 * g;
      for (let j = 0; j < w.h; j++) {
        let blockX = -1;
        for (let i = 0; i < w.w; i++) if (red(at(i, j))) { blockX = i; break; }
        if (blockX < 0) continue;
        const hits = [];
        for (let jj = Math.max(0, j - 12); jj < Math.min(w.h, j + 12); jj++)
          for (let i = Math.max(0, blockX - 90); i < blockX; i++) if (green(at(i, jj))) hits.push([i, jj]);
        if (hits.length < 15) continue;
        const mean = (k) => Math.round(hits.reduce((s, h) => s + h[k], 0) / hits.length);
        return { x: w.x + mean(0), y: w.y + mean(1) };
      }
      return null;
    }, `the ALLOW button on screen in ${JSON.stringify(w)}`, WAIT_MS);
    await x("click", String(allow.x), String(allow.y), "1");
    await state("linked");
    await waitLog(/phone linked: /, "the phone linked");

    const cdp = await tab.context().newCDPSession(tab);
    await cdp.send("Emulation.setTouchEmulationEnabled", { enabled: true, maxTouchPoints: 5 });
    const t0 = Date.now() / 1000;
    const touch = (type, points, at) => cdp.send("Input.dispatchTouchEvent", {
      type, touchPoints: points.map((p, id) => ({ ...p, id })), timestamp: t0 + at / 1000 });
    const b = await page.locator("#pad").boundingBox();
    const cx = b.x + b.width / 2, cy = b.y + b.height / 2;
    const from = JSON.parse((await x("pointer")).toString());
    await touch("touchStart", [{ x: cx, y: cy }], 0);
    for (let i = 1; i <= 15; i++) await touch("touchMove", [{ x: cx - 6 * i, y: cy + 4 * i }], 16 * i);
    await touch("touchEnd", [], 260);
    await until(async () => {
      const p = JSON.parse((await x("pointer")).toString());
      return p.x < from.x - 60 && p.y > from.y + 40;
    }, "the pointer to follow the drag", WAIT_MS);
  });
});

describe("the desktop app where no tray exists", () => {
  let desk, root, env, app;
  let appOut = "";
  const x = async (...args) => (await run(X_DESK, args, { env, encoding: "buffer" })).stdout;
  const windows = async () => (await x("windows")).toString().split("\n").filter(Boolean).map((l) => JSON.parse(l));
  const log = () => { try { return readFileSync(join(root, "state/quillo/quillo.log"), "utf8"); } catch { return ""; } };

  before(async () => {
    desk = await startDesktop();
    root = mkdtempSync(join(tmpdir(), "quillo-app-notray-"));
    env = { ...process.env, DISPLAY: desk.display, XDG_CONFIG_HOME: join(root, "config"),
      XDG_STATE_HOME: join(root, "state"), XDG_RUNTIME_DIR: join(root, "run"),
      LSAN_OPTIONS: `suppressions=${join(REPO, "tests/lsan-system.supp")}` };
    delete env.QT_QPA_PLATFORM;
    mkdirSync(join(root, "config/quillo"), { recursive: true });
    mkdirSync(join(root, "run"), { recursive: true, mode: 0o700 });
    writeFileSync(join(root, "config/quillo/state.json"), JSON.stringify({ relayHost: "127.0.0.1:9" }));
    app = spawn(QUILLO_BIN, [], { env, stdio: ["ignore", "pipe", "pipe"] });
    app.stdout.setEncoding("utf8").on("data", (c) => (appOut += c));
    app.stderr.setEncoding("utf8").on("data", (c) => (appOut += c));
  });
  after(async () => {
    if (app && app.exitCode === null) {
      const exited = new Promise((done) => app.once("exit", (code, sig) => done(code ?? sig)));
      app.kill("SIGTERM");
      assert.equal(await exited, 0, `the app ended cleanly\n${appOut}`);
    }
    await desk?.stop();
    if (root) rmSync(root, { recursive: true, force: true });
  });

  it("says once why, and closing the window does not take it out of reach", async () => {
    const w = await until(async () => (await windows()).find((v) => v.class === "Quillo" && v.w === 460),
      `the window\n${appOut}`, WAIT_MS);
    await until(() => /tray: this desktop shows no tray icons/.test(log()), `the log line; log:\n${log()}`, WAIT_MS);
    await x("close", String(w.id));
    // Closing saves the window's frame first; then it is minimised, not hidden (without a window
    // manager to take it, it simply stays).
    await until(() => existsSync(join(root, "config/quillo/window.frame")), "the close handled", WAIT_MS);
    assert.ok((await windows()).some((v) => v.id === w.id), "the window is still there");
    assert.equal(log().match(/tray: /g).length, 1, "said once");
  });
});
