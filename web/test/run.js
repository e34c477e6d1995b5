// Runs the page tests (npm test; arguments: test files, all of them when none). The page is built
// once for every file instead of once per file, and the files run side by side, one per core and
// at least two: a file spends most of its time waiting for its browser.
import { spawnSync } from "node:child_process";
import { mkdtempSync, readdirSync, rmSync } from "node:fs";
import { availableParallelism, tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { buildTestPage } from "./harness/page.js";

const testDir = dirname(fileURLToPath(import.meta.url));
const files = process.argv.length > 2 ? process.argv.slice(2) : readdirSync(testDir).filter((f) => f.endsWith(".test.js")).sort().map((f) => join(testDir, f));

const dist = mkdtempSync(join(tmpdir(), "vornix-page-"));
try {
  await buildTestPage(dist);
  const concurrency = Math.max(2, availableParallelism());
  const run = spawnSync(process.execPath, ["--test", `--test-concurrency=${concurrency}`, ...files], {
    stdio: "inherit",
    env: { ...process.env, VORNIX_TEST_PAGE: dist },
  });
  process.exitCode = run.status ?? 1;
} finally {
  rmSync(dist, { recursive: true, force: true });
}
