// Headless Chromium (Debian's /usr/bin/chromium) driven by playwright-core,
// emulating a phone: 390 x 844 CSS pixels, touch, mobile viewport.
//
//   import { launchPhoneBrowser } from "../js/browser.mjs";
//   const browser = await launchPhoneBrowser();
//   const page = await browser.newPage();
//   await page.goto(`${relay.url}/?r=${room}#k=${key}`);
//   ...
//   await browser.close();
//
// Each launch gets a fresh --user-data-dir (so no cache, storage or service
// worker carries over between launches), deleted again by close().
// http://127.0.0.1 and http://localhost are secure contexts: WebCrypto and
// service workers work there without TLS.

import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";

export const CHROMIUM = process.env.CHROMIUM || "/usr/bin/chromium";

export const PHONE = {
  viewport: { width: 390, height: 844 },
  deviceScaleFactor: 3,
  isMobile: true,
  hasTouch: true,
  userAgent:
    "Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/156.0.0.0 Mobile Safari/537.36",
};

const FLAGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

/**
 * @param {{headless?: boolean, device?: object, args?: string[]}} [options]
 *   device: playwright context options that replace PHONE (for a desktop view pass {viewport: {...}}).
 * @returns {Promise<{context: import("playwright-core").BrowserContext, newPage: () => Promise<import("playwright-core").Page>, userDataDir: string, close: () => Promise<void>}>}
 */
export async function launchPhoneBrowser({ headless = true, device = PHONE, args = [] } = {}) {
  // playwright takes the profile folder as an argument of its own, not as a flag.
  const userDataDir = mkdtempSync(join(tmpdir(), "quillo-chromium-"));
  let context;
  try {
    context = await chromium.launchPersistentContext(userDataDir, {
      executablePath: CHROMIUM,
      headless,
      args: [...FLAGS, ...args],
      ...device,
    });
  } catch (err) {
    rmSync(userDataDir, { recursive: true, force: true });
    throw err;
  }
  let closed = false;
  return {
    context,
    userDataDir,
    newPage: () => context.newPage(),
    close: async () => {
      if (closed) return;
      closed = true;
      await context.close().catch(() => {});
      rmSync(userDataDir, { recursive: true, force: true });
    },
  };
}
