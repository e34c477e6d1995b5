// The preview server's live reload in chromium: the program's static preview server serves a
// folder into a frame; the page reports its address to the frame's parent and reloads itself soon
// after a file changes on disk.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const webDir = join(dirname(fileURLToPath(import.meta.url)), "..");
const build = resolve(process.env.VORNIX_BUILD_DIR || join(webDir, "..", "build"));
const program = join(build, "vornix_preview_serve");
const CHROMIUM = process.env.VORNIX_CHROMIUM || "/usr/bin/chromium";

let folder, server, browser, port;

before(async () => {
  if (!existsSync(program)) throw new Error(`no ${program}: build the program first (scripts/build)`);
  folder = mkdtempSync(join(tmpdir(), "vornix-preview-"));
  writeFileSync(join(folder, "index.html"), "<!doctype html><html><body><h1 id=v>one</h1></body></html>");
  server = spawn(program, [folder], { stdio: ["pipe", "pipe", "inherit"] });
  port = await new Promise((ok, fail) => {
    let out = "";
    server.stdout.on("data", (d) => {
      out += d;
      const m = /^port (\d+)\n/.exec(out);
      if (m) ok(Number(m[1]));
    });
    server.on("exit", (code) => fail(new Error(`preview server ended (${code})`)));
  });
  browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: ["--headless", "--no-sandbox", "--disable-gpu"] });
});

after(async () => {
  if (browser) await browser.close();
  if (server) server.stdin.end();
  if (folder) rmSync(folder, { recursive: true, force: true });
});

test("the served page reports its address and reloads after a change on disk", async () => {
  const page = await browser.newPage();
  const url = `http://127.0.0.1:${port}/`;
  await page.setContent(
    `<script>window.reports = []; addEventListener("message", (e) => reports.push(e.data));</script>` +
      `<iframe id="f" src="${url}"></iframe>`,
  );
  // The first stamp answer is the one later answers are compared with.
  await page.waitForResponse((r) => r.url() === `${url}__vornix/stamp`, { timeout: 10_000 });
  assert.deepEqual(await page.evaluate(() => window.reports), [{ vornixPreview: url }]);
  const frame = page.frames().find((f) => f.url() === url);
  assert.equal(await frame.textContent("#v"), "one");

  // Waits for the reload itself; how soon it comes depends on the machine, not on the server.
  const reloaded = page.waitForEvent("framenavigated", { predicate: (f) => f === frame, timeout: 60_000 });
  writeFileSync(join(folder, "index.html"), "<!doctype html><html><body><h1 id=v>two!</h1></body></html>");
  await reloaded;
  await frame.waitForSelector("#v");
  assert.equal(await frame.textContent("#v"), "two!");
  await page.waitForFunction(() => window.reports.length === 2, null, { timeout: 60_000 });
  await page.close();
});
