// The page through axe-core's eyes: no critical or serious finding on any tab.
// The viewport's fixed zoom is deliberate (pinching would fight the touchpad),
// so that one rule is off.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { openRemote } from "./harness.mjs";

const AXE = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

describe("accessibility", () => {
  it("has no critical or serious axe finding on any tab", async () => {
    const r = await openRemote();
    try {
      await r.admit();
      await r.page.evaluate(AXE);
      for (const tab of ["pad", "keys", "deck", "snap", "sys"]) {
        await r.tab(tab);
        const found = await r.page.evaluate(async () => {
          const { violations } = await window.axe.run(document, { rules: { "meta-viewport": { enabled: false } } });
          return violations.filter((v) => v.impact === "critical" || v.impact === "serious")
            .map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`);
        });
        assert.deepEqual(found, [], `tab ${tab}`);
      }
    } finally {
      await r.close();
    }
  });
});
