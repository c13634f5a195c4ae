// The loader page in headless Chromium: a phone opens the pairing address and
// gets the computer's page through the relay, sealed end to end, or a clear
// message. Screenshots land in tests/relay/artifacts/ for a human look.

import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { launchPhoneBrowser } from "../js/browser.mjs";
import { REPO, startRelay } from "../js/relay-harness.mjs";
import { PIECE_BYTES, ScriptedComputer, randomToken } from "../js/sealed.mjs";

const ARTIFACTS = join(REPO, "tests/relay/artifacts");
mkdirSync(ARTIFACTS, { recursive: true });

let relay;
let browser;
before(async () => {
  relay = await startRelay();
  browser = await launchPhoneBrowser();
});
after(async () => {
  await browser?.close();
  await relay?.stop();
});

// A page big enough to need three blob pieces, that reports what it was given.
function remotePage(marker) {
  const filler = "x".repeat(2 * PIECE_BYTES + 1000);
  return `<!doctype html><html><head><meta charset="utf-8"><title>${marker}</title></head>
<body style="background:#000;color:#3dff5a"><h1 id="m">${marker}</h1><!-- ${filler} -->
<script>window.seen = { ver: window.quillo && window.quillo.ver, cached: window.quillo && window.quillo.cached,
  search: location.search };</script></body></html>`;
}

const pairingAddress = (r, mac, key = mac.pairingKey) => `${r.url}/?r=${mac.room}&k=${key}`;

async function openPage(address) {
  const page = await browser.newPage();
  await page.goto(address);
  return page;
}

function waitForTitle(page, title) {
  return page.waitForFunction((t) => document.getElementById("title")?.textContent === t, title, { timeout: 15000 });
}

function waitForRemote(page, marker) {
  return page.waitForFunction((m) => document.title === m && window.seen, marker, { timeout: 15000 });
}

async function screenshot(page, name) {
  await page.screenshot({ path: join(ARTIFACTS, `${name}.png`) });
}

describe("loader", () => {
  test("without a pairing, / says what this relay is", async () => {
    const page = await openPage(`${relay.url}/`);
    assert.equal(await page.isVisible("#about"), true);
    assert.equal(await page.isVisible("#status"), false);
    assert.match(await page.textContent("#about"), /scan the QR code/);
    await screenshot(page, "about");
    await page.close();
  });

  test("the pairing address becomes the computer's page, in a phone and on a desktop", async () => {
    const desktop = await launchPhoneBrowser({ device: { viewport: { width: 1280, height: 800 } } });
    try {
      for (const [name, b] of [["phone", browser], ["desktop", desktop]]) {
        const marker = `REMOTE-${name}`;
        const mac = await ScriptedComputer.connect(relay.wsUrl, { page: { html: remotePage(marker), ver: "0123456789ab" } });
        const page = await b.newPage();
        await page.goto(pairingAddress(relay, mac));
        await waitForRemote(page, marker);
        const seen = await page.evaluate(() => window.seen);
        assert.deepEqual(seen, { ver: "0123456789ab", cached: false, search: `?r=${mac.room}&k=${mac.pairingKey}` });
        // Home-screen installs still find the manifest and the icon in the new document.
        assert.equal(await page.getAttribute('link[rel="manifest"]', "href"),
          `/manifest.webmanifest?r=${mac.room}&k=${mac.pairingKey}`);
        assert.equal(await page.getAttribute('link[rel="apple-touch-icon"]', "href"), "/icon-180.png");
        // The loader hangs up once the page is in: its phone id joined and left.
        const joined = await mac.inbox.json("_phone");
        assert.deepEqual(await mac.inbox.json("_phone"), { t: "_phone", id: joined.id, on: false });
        await page.close();
        await mac.close();
      }
    } finally {
      await desktop.close();
    }
  });

  test("an offline computer: the cached copy at once, or a message until it comes back", async () => {
    // Cached: loaded once while online, then opened again with the computer gone.
    const mac = await ScriptedComputer.connect(relay.wsUrl, { page: { html: remotePage("CACHED"), ver: "cafe00000001" } });
    const first = await openPage(pairingAddress(relay, mac));
    await waitForRemote(first, "CACHED");
    await first.close();
    await mac.close();
    const again = await openPage(pairingAddress(relay, mac));
    await waitForRemote(again, "CACHED");
    assert.deepEqual(await again.evaluate(() => [window.seen.cached, window.seen.ver]), [true, "cafe00000001"]);
    await again.close();

    // Never loaded: a message, and the page arrives by itself once the computer is back.
    const away = await ScriptedComputer.connect(relay.wsUrl);
    await away.close();
    const page = await openPage(pairingAddress(relay, away));
    await waitForTitle(page, "YOUR COMPUTER IS OFFLINE");
    await screenshot(page, "computer-offline");
    const back = await ScriptedComputer.connect(relay.wsUrl, {
      room: away.room, credential: away.credential, pairingKey: away.pairingKey,
      page: { html: remotePage("BACK"), ver: "beef00000001" },
    });
    await waitForRemote(page, "BACK");
    await page.close();
    await back.close();
  });

  test("a phone with an old pairing key is told to scan the new QR code", async () => {
    const mac = await ScriptedComputer.connect(relay.wsUrl, { page: { html: remotePage("NEVER"), ver: "000000000000" } });
    const page = await openPage(pairingAddress(relay, mac, randomToken(22)));
    await waitForTitle(page, "THIS QR CODE IS OUT OF DATE");
    assert.match(await page.textContent("#text"), /Scan the new QR code/);
    assert.equal(await page.isVisible("#retry"), true);
    assert.equal(mac.badFrames, 1);
    await screenshot(page, "old-key");
    await page.close();
    await mac.close();
  });

  test("a room no computer has claimed, and a relay that went away, each get their message", async () => {
    const page = await openPage(`${relay.url}/?r=${randomToken(32)}&k=${randomToken(22)}`);
    await waitForTitle(page, "NO COMPUTER IN THIS ROOM");
    await screenshot(page, "no-room");
    await page.close();

    const doomed = await startRelay();
    try {
      const mac = await ScriptedComputer.connect(doomed.wsUrl);
      await mac.close();
      const lost = await openPage(pairingAddress(doomed, mac));
      await waitForTitle(lost, "YOUR COMPUTER IS OFFLINE");
      await doomed.stop();
      await waitForTitle(lost, "CAN'T REACH THE RELAY");
      assert.match(await lost.textContent("#text"), /Trying again in \d+ s/);
      await screenshot(lost, "relay-unreachable");
      await lost.close();
    } finally {
      await doomed.stop();
    }
  });
});
