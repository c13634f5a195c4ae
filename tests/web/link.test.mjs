// The link and every state the page can be in, as sent and as shown.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { openRemote, builtPage } from "./harness.mjs";
import { startRelay } from "../js/relay-harness.mjs";
import { ScriptedComputer, deriveKey, encodeMessage, randomToken, seal } from "../js/sealed.mjs";

const DEV = /^[A-Za-z0-9]{32}$/;

describe("link", () => {
  it("says hello with a device id it keeps, shows the approval code, pings with the round trip", async () => {
    const r = await openRemote({ routeSockets: true });
    try {
      const hello = await r.take("hello");
      assert.deepEqual(Object.keys(hello), ["t", "name", "dev"]);
      assert.equal(hello.name, "PIXEL 8");
      assert.match(hello.dev, DEV);
      assert.equal((await r.card()).title, "SAYING HELLO…");
      await r.shot("state-hello");

      await r.send({ t: "approve", code: "0427" });
      await r.state("approve");
      const card = await r.card();
      assert.equal(card.title, "ALLOW THIS PHONE");
      assert.equal(card.code, "0427");
      assert.match(card.text, /same code/);
      // Waiting for approval, the page keeps the computer's session alive.
      assert.deepEqual(await r.take("ping", undefined, 10000), { t: "ping" });

      await r.admit({ took: true });
      r.drop();
      await r.take("ping", undefined, 10000);
      await r.send({ t: "pong", x: 10, y: 20 });
      const second = await r.take("ping", undefined, 10000);
      assert.ok(Number.isInteger(second.rtt) && second.rtt >= 0, JSON.stringify(second));
      assert.match(await r.text("#rtt"), /^\d{3}MS$/);

      // A new name goes out with the same device id, and both survive a reload.
      await r.tab("sys");
      await r.page.fill("#name", "Kitchen phone");
      // A plain click event, as for the tabs: Playwright's pointer click into the frame misses
      // under phone emulation although the button is on top (checked with elementFromPoint).
      await r.page.locator("#name-save").dispatchEvent("click");
      assert.deepEqual(await r.take("hello"), { t: "hello", name: "KITCHEN PHONE", dev: hello.dev });
      await r.page.reload();
      assert.deepEqual(await r.take("hello"), { t: "hello", name: "KITCHEN PHONE", dev: hello.dev });
      await r.admit({ took: true });
      r.drop();

      // The socket drops: the page says so, joins again by itself and then sends its notes.
      await r.cut();
      await r.state("lost");
      assert.equal((await r.card()).title, "RECONNECTING");
      await r.shot("state-lost");
      await r.take("hello");
      await r.send({ t: "ready", app: r.served.ver });
      await r.state("linked");
      const diag = await r.take("diag");
      assert.ok(diag.ev.some((e) => /ws closed 1001/.test(e)), JSON.stringify(diag));
      assert.ok(diag.ev.length <= 30 && diag.ev.every((e) => typeof e === "string"));

      // A frame that does not open is noted and reported (at most one report per 15 s).
      const wrong = await deriveKey(randomToken(22));
      r.mac.sendRaw(await seal(wrong, r.phone, encodeMessage({ t: "vol", v: 1 })));
      await r.page.waitForFunction(() => window.quilloPage.notes.some((n) => n.includes("did not open")));
      assert.equal(await r.page.evaluate(() => document.body.dataset.state), "linked");
      assert.deepEqual(r.errors, []);
    } finally {
      await r.close();
    }
  });

  it("numbers its commands per session and greets again a computer that lost its session", async () => {
    const r = await openRemote();
    try {
      await r.admit({ sid: "S1" });
      r.drop();
      // Pings are commands: the latest session id and a count that grows by one.
      const a = await r.take("ping", undefined, 10000);
      await r.send({ t: "pong" });
      const b = await r.take("ping", undefined, 10000);
      assert.equal(a.sid, "S1");
      assert.equal(b.sid, "S1");
      assert.ok(Number.isInteger(a.n) && a.n >= 1 && b.n > a.n, JSON.stringify([a, b]));

      // The computer dials again while the relay still holds its old socket: the relay replaces
      // it and the page says hello to the new one; a new session numbers from 1 again.
      await r.computer({ keep: true });
      await r.take("hello", undefined, 4000); // well before the unanswered pings would tell
      r.drop();
      await r.admit({ took: true, sid: "S2" });
      const c = await r.take("ping", undefined, 10000);
      assert.equal(c.sid, "S2");
      assert.equal(c.n, 1);

      // Pings that get no pong for 10 s while the relay socket stays up: hello again.
      r.drop("hello");
      const again = await r.take("hello", undefined, 20000);
      assert.equal(again.t, "hello");
      assert.equal(await r.page.evaluate(() => document.body.dataset.state), "linked");
      assert.deepEqual(r.errors, []);
    } finally {
      await r.close();
    }
  });

  it("asks again every minute while it waits to be allowed, and shows the code it gets", async () => {
    const r = await openRemote({ open: false });
    try {
      await r.page.clock.install();
      await r.page.goto(r.url);
      await r.take("hello");
      await r.send({ t: "approve", code: "0427" });
      await r.state("approve");
      r.drop("hello");
      await r.page.clock.runFor(50000);
      assert.equal(r.pending("hello").length, 0, "not before a minute");
      await r.page.clock.runFor(12000);
      await r.take("hello");
      // The old code expired on the computer: the new one is shown.
      await r.send({ t: "approve", code: "0815" });
      await r.page.waitForFunction(() => document.getElementById("st-code")?.textContent === "0815");
      assert.equal(await r.page.evaluate(() => document.body.dataset.state), "approve");
      assert.deepEqual(r.errors, []);
    } finally {
      await r.close();
    }
  });

  it("shows refusals: blocked, removed, locked, a new pairing key", async () => {
    const r = await openRemote();
    try {
      const hello = await r.take("hello");
      const cases = [
        [{ t: "denied" }, "denied", "BLOCKED", "ASK AGAIN"],
        [{ t: "denied", why: "removed" }, "removed", "REMOVED", "ASK AGAIN"],
        [{ t: "ready", app: r.served.ver, locked: true }, "locked", "LOCKED", "NEW ID"],
      ];
      for (const [msg, state, title, button] of cases) {
        await r.send(msg);
        await r.state(state);
        await r.shot("state-" + state);
        const card = await r.card();
        assert.equal(card.title, title);
        assert.deepEqual(card.buttons, [button]);
        await r.page.locator(`#st-b button`).dispatchEvent("click");  // see the rename above
        const again = await r.take("hello");
        // Only a locked phone makes itself a new device id.
        if (state === "locked") assert.notEqual(again.dev, hello.dev);
        else assert.equal(again.dev, hello.dev);
        assert.match(again.dev, DEV);
      }
      await r.admit({ took: true });
      await r.send({ t: "bye", why: "key" });
      await r.state("bye");
      await r.shot("state-bye");
      assert.equal((await r.card()).title, "NEW PAIRING KEY");
      assert.match((await r.card()).text, /Scan the new QR code/);
      assert.equal(await r.text("#rtt"), "---");
      assert.deepEqual(r.errors, []);
    } finally {
      await r.close();
    }
  });

  it("waits for a computer that goes offline, and tells an old key apart", async () => {
    const r = await openRemote();
    try {
      await r.admit();
      await r.mac.close();
      await r.state("offline");
      await r.shot("state-offline");
      assert.equal((await r.card()).title, "YOUR COMPUTER IS OFFLINE");
      assert.equal(await r.text("#rtt"), "OFFLINE");

      // Back on the same room: the page says hello again without being asked.
      await r.computer({ keep: true });
      await r.admit();

      // Back with a new pairing key: the page's frames no longer open there.
      await r.computer({ pairingKey: randomToken(22) });
      await r.state("oldkey");
      await r.shot("state-oldkey");
      const card = await r.card();
      assert.equal(card.title, "QR CODE OUT OF DATE");
      assert.deepEqual(card.buttons, ["TRY AGAIN"]);
      assert.deepEqual(r.errors, []);
    } finally {
      await r.close();
    }
  });

  it("follows a computer that moved to another relay, keeping its device id", async () => {
    const r = await openRemote();
    const relay2 = await startRelay();
    try {
      const hello = await r.admit();
      const mac2 = await ScriptedComputer.connect(relay2.wsUrl, { pairingKey: randomToken(22), page: r.served });
      mac2.messages = r.got;
      const url = `${relay2.url}/?r=${mac2.room}#k=${mac2.pairingKey}`;
      await r.send({ t: "moved", url });
      const again = await r.take("hello");
      assert.deepEqual(again, { t: "hello", name: hello.name, dev: hello.dev });
      r.mac = mac2;
      await mac2.send(r.phone, { t: "ready", app: r.served.ver });
      await r.state("linked");
      assert.equal(r.page.url(), url, "the hand-over leaves only the key in the fragment");
      await mac2.close();
    } finally {
      await relay2.stop();
      await r.close();
    }
  });

  it("loads the computer's newer page once when the versions differ", async () => {
    const r = await openRemote();
    try {
      await r.take("hello");
      await r.page.evaluate(() => { window.oldPage = true; });
      await r.send({ t: "ready", app: "0123456789ab" });
      await r.state("update");
      // Read before the screenshot: the page reloads 0.7 s after it shows this.
      assert.equal((await r.card()).title, "UPDATING THE REMOTE");
      await r.shot("state-update");
      // The loader fetches the page again and the new page says hello.
      await r.take("hello");
      assert.equal(await r.page.evaluate(() => window.oldPage), undefined);
      // Still different after the reload (a loader that served its cache): no second reload.
      await r.send({ t: "ready", app: "0123456789ab" });
      await r.state("linked");
      assert.ok(await r.page.evaluate(() => window.quilloPage.notes.some((n) => n.includes("after reload"))));
      assert.deepEqual(r.errors, []);
    } finally {
      await r.close();
    }
  });

  it("says when the relay cannot be reached", async () => {
    const r = await openRemote();
    try {
      await r.admit();
      const fetched = [];
      // The browser may fetch the home-screen icons and manifest the loader linked, whenever it
      // likes; those are the relay's, not the page's.
      const browserOwn = /\/(icon-[^/]*\.png|manifest[^/]*|favicon\.ico)$/;
      r.page.on("request", (q) => browserOwn.test(new URL(q.url()).pathname) || fetched.push(q.url()));
      await r.relay.stop();
      await r.state("unreachable", 15000);
      // It tries again by itself (each try ends in a closed socket), and says so again.
      const closed = () => r.page.evaluate(() => window.quilloPage.notes.filter((n) => n.includes("ws closed")).length);
      const before = await closed();
      await r.page.waitForFunction((n) => window.quilloPage.notes.filter((x) => x.includes("ws closed")).length > n, before, { timeout: 15000 });
      await r.state("unreachable", 15000);
      assert.deepEqual(fetched, [], "nothing but the socket goes out");
      await r.shot("state-unreachable");
      const card = await r.card();
      assert.equal(card.title, "CAN'T REACH THE RELAY");
      assert.match(card.text, /Trying again in \d+ s\./);
      assert.deepEqual(card.buttons, ["RETRY NOW"]);
    } finally {
      await r.close();
    }
  });
});

describe("bad input from the computer", () => {
  it("is ignored: the page stays linked, shows nothing odd and throws nothing", async () => {
    const r = await openRemote();
    try {
      await r.admit();
      const json = (m) => encodeMessage(m);
      const raw = (...b) => Uint8Array.from(b);
      const piece = (header, body = []) => {
        const h = Buffer.from(JSON.stringify(header));
        return Uint8Array.from([1, 0, 0, (h.length >> 8) & 255, h.length & 255, ...h, ...body]);
      };
      const payloads = [
        raw(0, 0x7b, 0x7b), // 0x00 and broken JSON
        json([1, 2]), json({ no: "type" }), json({ t: 5 }), json({ t: "nonsense" }),
        json({ t: "vol", v: "loud", muted: "yes", dev: 7 }), json({ t: "bri", v: {}, keys: 1 }),
        json({ t: "shots", items: "all", hidden: "many" }), json({ t: "shots", items: [1, null, {}] }),
        json({ t: "info", perms: 5, name: [] }), json({ t: "app", label: 7, app: null }),
        json({ t: "lvl", v: "x" }), json({ t: "zoom" }), json({ t: "shot" }), json({ t: "deleted" }),
        json({ t: "approve", code: "<b>1</b>" }), json({ t: "moved", url: "javascript:alert(1)" }),
        json({ t: "moved", url: "https://elsewhere.example/" }), json({ t: "pong" }),
        raw(1, 0, 0, 0), raw(1, 0, 0, 0, 200, 0x7b), piece({ t: "blob", rid: 99999, ok: true, i: 0, n: 1, size: 3 }, [1, 2, 3]),
        piece({ t: "blob", rid: "x" }), raw(5, 1, 2, 3), raw(),
      ];
      for (const p of payloads) r.mac.sendRaw(await seal(r.mac.key, r.phone, p));
      r.mac.sendRaw(raw(r.phone, 1, 2)); // too short to be a frame
      await r.send({ t: "vol", v: 7, muted: false, dev: "After" });
      await r.page.waitForFunction(() => document.getElementById("vol-v").textContent === "007");
      assert.equal(await r.page.evaluate(() => document.body.dataset.state), "approve"); // the approve with a bad code
      await r.send({ t: "ready", app: r.served.ver });
      await r.state("linked");
      assert.equal(await r.text("#st-code"), "????");
      assert.equal(r.page.url(), r.url);
      assert.deepEqual(r.errors, []);
    } finally {
      await r.close();
    }
  });
});

describe("page", () => {
  it("is self-contained and fits in 150 KB with its fonts inlined", () => {
    const { html } = builtPage();
    assert.ok(html.length <= 150 * 1024, `${html.length} bytes`);
    const text = html.toString("utf8");
    assert.equal(text.includes("url(fonts/"), false);
    assert.equal(/<(script|link|img)[^>]+(src|href)=["']?https?:/i.test(text), false);
  });
});
