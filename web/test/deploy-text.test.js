// The deploy bar's texts and its model of one folder's state.
import { test } from "node:test";
import assert from "node:assert/strict";
import { ageText, deployModel, errorSummary, stepLabel } from "../src/deploy-text.js";

const NOW = Date.parse("2026-03-01T12:00:00Z");
const ago = (ms) => new Date(NOW - ms).toISOString();

test("age of the last deploy", () => {
  const cases = [
    [null, ""],
    ["not a date", ""],
    [ago(29_000), "just now"],
    [ago(59 * 60_000 + 29_000), "59m ago"],
    [ago(59 * 60_000 + 31_000), "1h ago"],
    [ago(23 * 3600_000 + 29 * 60_000), "23h ago"],
    [ago(1440 * 60_000), "1d ago"],
    [ago(10079 * 60_000), "7d ago"],
  ];
  for (const [at, text] of cases) assert.equal(ageText(at, NOW), text, String(at));
  assert.equal(ageText(ago(10080 * 60_000), NOW), new Date(NOW - 10080 * 60_000).toLocaleDateString(undefined, { month: "short", day: "numeric" }));
});

test("error lines: the first and the last three, empty lines dropped", () => {
  assert.equal(errorSummary("npm run build failed:\na\n\nb\nc\nd"), "npm run build failed: · b · c · d");
  assert.equal(errorSummary("one"), "one");
  assert.equal(errorSummary("x\r\ny"), "x · y");
});

test("step labels", () => {
  assert.deepEqual(["shot", "prepare", "sync", "install", "build", "upload"].map(stepLabel),
    ["Building…", "Building…", "Building…", "Building…", "Building…", "Pushing…"]);
});

test("an empty error counts as none", () => {
  const app = { url: "https://x/a/", live: false, disabled: false };
  const m = deployModel({ status: { app, canDeploy: true, isApp: true }, step: null, error: "", doneUntil: 0 }, NOW);
  assert.equal(m.bar.hidden, true);
  assert.equal(m.button.disabled, false);
  assert.equal(m.button.label, "Deploy");
});
