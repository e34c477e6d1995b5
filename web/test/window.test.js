// The page inside the real program window, driven through WebKitWebDriver under X. Needs the
// built program (build/vornix) and a display; scripts/test provides both.
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { outputDir } from "./harness/page.js";
import { startWindow } from "./harness/webdriver.js";

const root = resolve(fileURLToPath(import.meta.url), "../../..");
const binary = join(process.env.VORNIX_BUILD_DIR || join(root, "build"), "vornix");
const skip = !existsSync(binary) ? "program not built" : !process.env.DISPLAY ? "no display" : false;

test("the real window shows the bar and, on the workspace tab, the empty panel", { skip }, async () => {
  const tmp = mkdtempSync(join(tmpdir(), "vornix-window-"));
  const dirs = ["data", "workspace", "xdg-data", "runtime", "home"].map((d) => join(tmp, d));
  for (const d of dirs) mkdirSync(d, { mode: 0o700 });
  const [data, workspace, xdgData, runtime, home] = dirs;
  const env = {
    ...process.env,
    HOME: home,
    VORNIX_DATA_DIR: data,
    VORNIX_WORKSPACE: workspace,
    XDG_DATA_HOME: xdgData,
    XDG_RUNTIME_DIR: runtime,
    // Nothing listens there: the home view stays empty and the program makes no outside request.
    VORNIX_SERVER: "http://127.0.0.1:9",
    GDK_BACKEND: "x11",
  };
  delete env.WAYLAND_DISPLAY;

  // Generous bounds: on a loaded machine with two cores the program's first page can take a minute.
  const win = await startWindow({ binary, env, timeoutMs: 180_000 });
  try {
    await win.waitFor("return !!document.querySelector('header.bar') && document.getElementById('version').textContent", {
      what: "the page with its version label",
      timeout: 180_000,
    });
    const bar = await win.execute("const r = document.querySelector('header.bar').getBoundingClientRect(); return [r.top, r.height];");
    assert.deepEqual(bar, [0, 44]);
    assert.equal(await win.execute("return document.getElementById('brand').textContent"), "Vornix");
    assert.match(await win.execute("return document.getElementById('version').textContent"), /^Vornix desktop v\d+\.\d+\.\d+/);

    // The real bridge answers the page's own commands.
    const current = await win.executeAsync(
      "const done = arguments[arguments.length - 1]; __VORNIX__.invoke('current_project').then((v) => done(['ok', v]), (e) => done(['err', String(e)]));",
    );
    assert.deepEqual(current, ["ok", null]);

    await win.click('.tab[data-view="workspace"]');
    await win.waitFor("return !document.getElementById('workspace-view').hidden", { what: "the workspace view", timeout: 60_000 });
    assert.equal(await win.execute("return document.getElementById('home-view').hidden"), true);
    assert.equal(await win.execute("return document.getElementById('workspace-empty-title').textContent"), "열린 작업 공간이 없어요");
    assert.equal(await win.execute("return getComputedStyle(document.getElementById('go-home')).display !== 'none'"), true);

    // Let the view paint the switched tab before it is captured.
    await win.executeAsync(
      "const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));",
    );
    mkdirSync(outputDir, { recursive: true });
    await win.screenshot(join(outputDir, "window-workspace.png"));
  } finally {
    await win.close();
    rmSync(tmp, { recursive: true, force: true });
  }
});
