// The page's hooks (web/src/hooks.js): once the page has started, every hook is filled by the file
// it names, and nothing fills a member that is no hook.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { pageSession } from "./harness/page.js";
import { fill, filledBy, hookFaults, hooks } from "../src/hooks.js";

let s;
before(async () => {
  s = await pageSession();
});
after(() => s && s.close());

test("the fault list names a hook left on its stand-in and a fill of a member that is no hook", () => {
  const parts = hooks("a.js parts", { draw: filledBy("b.js", () => 0), own: () => 1, more: filledBy("c.js", () => 2) });
  assert.equal(parts.draw(), 0);
  fill(parts, { draw: () => 3, extra: () => 4 });
  assert.equal(parts.draw(), 3);
  assert.deepEqual(hookFaults(), ["a.js parts: more is not filled (by c.js)", "a.js parts: extra is filled but is no hook"]);
});

test("after start-up every hook of the page is filled", async () => {
  const p = await s.open();
  await p.page.waitForFunction(() => globalThis.__page !== undefined);
  assert.deepEqual(await p.page.evaluate(() => __page.hooks.hookFaults()), []);
  // The page's hook objects were made (the list is not empty because nothing registered).
  assert.ok((await p.page.evaluate(() => __page.hooks.hookCount())) >= 8);
  await p.close();
});
