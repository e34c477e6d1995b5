import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { ICONS } from "../src/icons.js";

test("the icon set holds 40 distinct drawings and every name the markup uses", () => {
  assert.equal(Object.keys(ICONS).length, 40);
  // A misspelt import is undefined and would fail only when drawn.
  for (const [name, node] of Object.entries(ICONS)) assert.ok(Array.isArray(node) && node.length > 0, name);
  assert.equal(new Set(Object.values(ICONS)).size, 40);
  const html = readFileSync(new URL("../index.html", import.meta.url), "utf8");
  const used = [...html.matchAll(/data-icon="([^"]+)"/g)].map((m) => m[1]);
  assert.ok(used.length > 0);
  for (const name of used) assert.ok(Object.hasOwn(ICONS, name), name);
});
