// Drives the built page in Debian's chromium against the fake bridge. One session per test file:
// it serves the page on 127.0.0.1 and starts one browser; each test opens its own fresh page. The
// page is built once per run (test/run.js, VORNIX_TEST_PAGE) or, for a file run alone, by the
// session into a temporary folder.
import { mkdirSync, mkdtempSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { buildPage } from "../../build.mjs";
import { loadContract } from "./contract.js";
import { installFakeBridge } from "./fake-bridge.js";
import { serveDir } from "./static-server.js";

const webDir = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
export const outputDir = join(webDir, "test-output");

const CLOCK_START = Date.parse("2025-03-01T09:00:00Z");
const CHROMIUM = process.env.VORNIX_CHROMIUM || "/usr/bin/chromium";
const FLAGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

// The real entry, plus every page module put on globalThis.__page (by file name) after the page
// has started, so tests can reach functions that no event or click leads to.
function exposingEntry() {
  const names = readdirSync(join(webDir, "src")).filter((f) => f.endsWith(".js") && f !== "main.js");
  const id = (f) => "m_" + f.slice(0, -3).replace(/[^A-Za-z0-9_]/g, "_");
  return [
    ...names.map((f) => `import * as ${id(f)} from "./src/${f}";`),
    `import "./src/main.js";`,
    `globalThis.__page = { ${names.map((f) => `${JSON.stringify(f.slice(0, -3))}: ${id(f)}`).join(", ")} };`,
  ].join("\n");
}

// The page the tests drive, built into `dist`.
export function buildTestPage(dist) {
  return buildPage(dist, { entrySource: exposingEntry(), version: loadContract().version });
}

export async function pageSession() {
  const shared = process.env.VORNIX_TEST_PAGE;
  const dist = shared || mkdtempSync(join(tmpdir(), "vornix-page-"));
  const contract = loadContract();
  if (!shared) await buildTestPage(dist);
  const server = await serveDir(dist);
  // Playwright gives the browser a fresh temporary profile of its own.
  const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: FLAGS });

  return {
    url: server.url,
    // opts: replies (command name -> { value } | { error } | { hold: true }), version (null: the
    // bridge has none), clock
    // (true to install a fake clock before the page starts), viewport.
    async open(opts = {}) {
      const context = await browser.newContext({ viewport: opts.viewport || { width: 1100, height: 720 } });
      const page = await context.newPage();
      const errors = [];
      page.on("pageerror", (e) => errors.push(e));
      if (opts.clock) {
        // Time stands still until the test moves it with clock.runFor(). The clock runs from its
        // install until the pause: installed a minute early, a loaded machine cannot pass the
        // pause time before it is set.
        await page.clock.install({ time: CLOCK_START - 60_000 });
        await page.clock.pauseAt(CLOCK_START + 1000);
      }
      const config = {
        replies: opts.replies || {},
        version: opts.version === undefined ? contract.version : opts.version,
        contract,
      };
      await page.addInitScript({ content: `(${installFakeBridge})(${JSON.stringify(config)});` });
      await page.goto(server.url);
      return new PageUnderTest(page, context, errors);
    },
    async close() {
      await browser.close();
      await server.close();
      if (!shared) rmSync(dist, { recursive: true, force: true });
    },
  };
}

class PageUnderTest {
  constructor(page, context, errors) {
    this.page = page;
    this.context = context;
    this.errors = errors;
    this.clock = page.clock;
  }

  calls() {
    return this.page.evaluate(() => __fakeBridge.calls());
  }

  async callNames() {
    return (await this.calls()).map((c) => c.name);
  }

  callsTo(name) {
    return this.page.evaluate((n) => __fakeBridge.calls().filter((c) => c.name === n).map((c) => c.args), name);
  }

  // Messages sent to the program's event log.
  async logged() {
    return (await this.callsTo("log_ui_event")).map((a) => a.message);
  }

  waitForCall(name, count = 1) {
    return this.page.waitForFunction(
      ([n, k]) => __fakeBridge.calls().filter((c) => c.name === n).length >= k,
      [name, count],
    );
  }

  script(name, reply) {
    return this.page.evaluate(([n, r]) => __fakeBridge.script(n, r), [name, reply]);
  }

  // What the page's document changed (attributes, children, texts) while `run` ran and the page
  // settled, as "id-or-class attribute" lines.
  async mutationsDuring(run) {
    await this.page.evaluate(() => {
      window.__mutations = [];
      window.__noteMutations = (list) => {
        for (const m of list) window.__mutations.push(`${m.target.id || m.target.className || m.target.nodeName} ${m.attributeName || m.type}`);
      };
      window.__observer = new MutationObserver(window.__noteMutations);
      window.__observer.observe(document, { subtree: true, attributes: true, childList: true, characterData: true });
    });
    await run();
    await this.settle();
    return this.page.evaluate(() => {
      window.__noteMutations(window.__observer.takeRecords());
      window.__observer.disconnect();
      return window.__mutations;
    });
  }

  // Fires an event once the page listens to it; answers after its handlers have run.
  async emit(event, payload) {
    await this.page.waitForFunction((e) => __fakeBridge.listening(e), event);
    await this.page.evaluate(([e, p]) => __fakeBridge.emit(e, p), [event, payload ?? null]);
  }

  async resolveHeld(name, value) {
    await this.page.waitForFunction((n) => __fakeBridge.heldCount(n) > 0, name);
    await this.page.evaluate(([n, v]) => __fakeBridge.resolveHeld(n, v), [name, value ?? null]);
  }

  async rejectHeld(name, error) {
    await this.page.waitForFunction((n) => __fakeBridge.heldCount(n) > 0, name);
    await this.page.evaluate(([n, e]) => __fakeBridge.rejectHeld(n, e), [name, error]);
  }

  // Lets pending promise callbacks and event handlers run.
  // Lets pending answers and handlers run: one round through the page's task queue, which a
  // fake clock does not hold back.
  settle() {
    return this.page.evaluate(
      () =>
        new Promise((r) => {
          const c = new MessageChannel();
          c.port1.onmessage = () => r();
          c.port2.postMessage(0);
        }),
    );
  }

  text(selector) {
    return this.page.locator(selector).textContent();
  }

  visible(selector) {
    return this.page.locator(selector).isVisible();
  }

  attr(selector, name) {
    return this.page.locator(selector).getAttribute(name);
  }

  async screenshot(name) {
    mkdirSync(outputDir, { recursive: true });
    const path = join(outputDir, name);
    await this.page.screenshot({ path });
    return path;
  }

  close() {
    return this.context.close();
  }
}
