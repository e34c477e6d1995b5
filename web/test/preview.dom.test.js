// The preview card in chromium against the fake bridge, on a fake clock.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { pageSession } from "./harness/page.js";
import { PROJECT } from "./harness/fixtures.js";

let s;
before(async () => {
  s = await pageSession();
});
after(() => s && s.close());

const STATIC = "http://127.0.0.1:4100/";
const target = (more = {}) => ({ url: null, root: null, dev: null, managed: null, ...more });
const managed = (status, more = {}) => ({ status, url: null, message: null, log: [], ...more });

// A page with one card for /w/a1 in window.__card (selected when `select`), its first check done.
async function cardPage(replies = {}, { select = true } = {}) {
  const p = await s.open({ clock: true, replies: { preview_target: { value: target() }, preview_probe: { value: false }, ...replies } });
  await p.page.waitForFunction(() => globalThis.__page && __page.preview);
  await p.page.evaluate((select) => {
    // The workspace as if an activity were open, so the card's controls can be used.
    for (const id of ["workspace-view", "workspace-open"]) document.getElementById(id).hidden = false;
    document.getElementById("home-view").hidden = true;
    document.getElementById("workspace-empty").hidden = true;
    window.__card = __page.preview.createPreview("/w/a1");
    if (select) __page.preview.selectPreviewCard(window.__card);
  }, select);
  if (select) await idle(p);
  return p;
}

// Waits until the card's checks (and the one asked for meanwhile) have ended.
async function idle(p, card = "__card") {
  await p.settle();
  await p.page.waitForFunction((c) => !window[c].checking && !window[c].again, card, { polling: 10 });
}

async function run(p, code) {
  await p.page.evaluate(code);
  await idle(p);
}

const card = (p) => p.page.evaluate(() => ({ servers: __card.servers, typed: __card.typed, shown: __card.shown, page: __card.page }));
const targetCalls = async (p, dir = "/w/a1") => (await p.callsTo("preview_target")).filter((a) => a.dir === dir).length;

describe("preview card", () => {
  test("servers: newest first, at most 4; one already first starts no check", async () => {
    const p = await cardPage();
    for (const port of [3001, 3002, 3003, 3004, 3005]) await run(p, `__card.scan("ready at http://localhost:${port}/")`);
    assert.deepEqual((await card(p)).servers, [3005, 3004, 3003, 3002].map((n) => `http://localhost:${n}/`));
    const checks = await targetCalls(p);
    await run(p, `__card.scan("again http://localhost:3005/ and http://localhost:3000/api/items")`);
    assert.equal(await targetCalls(p), checks);
    // Moving one forward keeps it once; terminal output split across pieces is still found.
    await run(p, `__card.scan("\\x1b[32mLocal: http://0.0.0", true); __card.scan(".0:3002/.\\x1b[0m", true)`);
    assert.deepEqual((await card(p)).servers, [3002, 3005, 3004, 3003].map((n) => `http://${n === 3002 ? "127.0.0.1" : "localhost"}:${n}/`));
    assert.equal(await targetCalls(p), checks + 1);
    await p.close();
  });

  test("a starting managed dev server shows nothing, even when a terminal address answers", async () => {
    const p = await cardPage({
      preview_target: { value: target({ url: STATIC, managed: managed("starting", { log: ["vite v5"] }) }) },
      preview_probe: { value: true },
    });
    await run(p, `__card.scan("http://localhost:5173/")`);
    assert.equal((await card(p)).shown, null);
    assert.equal((await p.callsTo("preview_probe")).length, 0);
    assert.equal(await p.text("#preview-empty-title"), "앱을 켜는 중이에요");
    assert.equal(await p.text("#preview-log"), "vite v5");
    assert.equal(await p.text("#preview-dev-text"), "Starting…");
    assert.equal(await p.attr("#preview-dev", "class"), "dev-pill busy");
    assert.equal(await p.visible(".preview-frame"), false);
    await p.close();
  });

  test("a probed address beats the static preview, which comes back when it stops answering", async () => {
    const p = await cardPage({ preview_target: { value: target({ url: STATIC, root: "" }) }, preview_probe: { value: true } });
    assert.equal((await card(p)).shown, STATIC, "nothing found yet: the static preview");
    await run(p, `__card.scan("http://localhost:5173/ http://localhost:5174/")`);
    assert.equal((await card(p)).shown, "http://localhost:5174/");
    assert.deepEqual(await p.callsTo("preview_probe"), [{ url: "http://localhost:5174/" }]);
    await p.script("preview_probe", { error: "gone" });
    await run(p, `__card.check()`);
    assert.equal((await card(p)).shown, STATIC);
    assert.deepEqual(
      (await p.logged()).filter((m) => m.startsWith("preview-load")),
      [`preview-load ${STATIC}`, "preview-load http://localhost:5174/", `preview-load ${STATIC}`],
    );
    assert.equal(await p.attr(".preview-frame", "src"), STATIC);
    assert.equal(await p.visible("#preview-empty"), false);
    assert.equal(await p.page.inputValue("#preview-url"), STATIC);
    await p.close();
  });

  test("the address bar: typed addresses win until cleared or the static address is typed", async () => {
    const p = await cardPage({ preview_target: { value: target({ url: STATIC, root: "" }) } });
    await p.page.fill("#preview-url", "localhost:5173");
    await p.page.press("#preview-url", "Enter");
    await idle(p);
    assert.deepEqual(await card(p), { servers: [], typed: "http://localhost:5173", shown: "http://localhost:5173", page: "http://localhost:5173" });
    await run(p, `__card.go("${STATIC}")`);
    assert.equal((await card(p)).shown, STATIC);
    assert.equal((await card(p)).typed, null);
    await run(p, `__card.go("localhost:9999"); __card.go("  ")`);
    assert.deepEqual([(await card(p)).typed, (await card(p)).shown], [null, STATIC]);
    // Escape puts the card's address back.
    await p.page.fill("#preview-url", "half typed");
    await p.page.press("#preview-url", "Escape");
    assert.equal(await p.page.inputValue("#preview-url"), STATIC);
    await p.close();
  });

  test("a recheck that finds nothing new leaves the page as it is: the timer's checks draw nothing", async () => {
    for (const t of [target({ managed: managed("running", { url: "http://localhost:5173/" }) }), target({ url: STATIC, root: "" }), target()]) {
      const p = await cardPage({ preview_target: { value: t } });
      assert.deepEqual(await p.mutationsDuring(() => run(p, `__card.check(); __card.check()`)), [], JSON.stringify(t));
      await p.close();
    }
  });

  test("the two-second recheck leaves a running managed dev server to its events", async () => {
    const running = target({ url: STATIC, root: "", managed: managed("running", { url: "http://localhost:5173/" }) });
    const p = await cardPage({ preview_target: { value: target({ managed: managed("starting") }) } }, { select: false });
    // Intervals the card arms from here on that are still armed: none while a running server shows,
    // so that a window at rest is not woken every two seconds for nothing.
    await p.page.evaluate(() => {
      window.__armed = new Set();
      const set = window.setInterval.bind(window);
      const clear = window.clearInterval.bind(window);
      window.setInterval = (...a) => {
        const id = set(...a);
        __armed.add(id);
        return id;
      };
      window.clearInterval = (id) => {
        __armed.delete(id);
        clear(id);
      };
      __page.preview.selectPreviewCard(__card);
    });
    await idle(p);
    const armed = () => p.page.evaluate(() => __armed.size);
    const ticks = async () => {
      const before = await targetCalls(p);
      await p.clock.runFor(6100);
      await idle(p);
      return (await targetCalls(p)) - before;
    };
    assert.equal(await ticks(), 3, "starting: checked on the timer");
    assert.equal(await armed(), 1);
    await p.script("preview_target", { value: running });
    await run(p, `__card.check()`);
    assert.equal((await card(p)).shown, "http://localhost:5173/");
    assert.equal(await ticks(), 0, "running: not asked again");
    assert.equal(await armed(), 0, "running: no timer armed");
    // Its stop comes as an event, which checks at once; the timer takes over again.
    await p.script("preview_target", { value: target({ url: STATIC, root: "", managed: managed("stopped") }) });
    await p.emit("dev-state", "/w/a1");
    await idle(p);
    assert.equal((await card(p)).shown, null);
    assert.equal(await ticks(), 3, "stopped: checked on the timer");
    assert.equal(await armed(), 1);
    // No card, no timer.
    await p.page.evaluate(() => __page.preview.selectPreviewCard(null));
    assert.equal(await armed(), 0, "no card: no timer armed");
    await p.close();
  });

  test("goPath stays on the managed dev server", async () => {
    const p = await cardPage({ preview_target: { value: target({ managed: managed("running", { url: "http://localhost:5173/" }) }) } });
    assert.equal((await card(p)).shown, "http://localhost:5173/");
    await p.page.evaluate(() => __card.goPath("/about?x=1"));
    assert.equal((await card(p)).shown, "http://localhost:5173/about?x=1");
    for (const path of ["///other.example/x", "\\\\other.example", "https://other.example/", "javascript:alert(1)"]) {
      await p.page.evaluate((path) => __card.goPath(path), path);
      assert.equal((await card(p)).shown, "http://localhost:5173/about?x=1", path);
    }
    await p.script("preview_target", { value: target({ managed: managed("starting", { url: "http://localhost:5173/" }) }) });
    await run(p, `__card.check()`);
    await p.page.evaluate(() => __card.goPath("/later"));
    assert.equal((await card(p)).shown, null);
    await p.close();
  });

  test("capture: null at once without a running dev server, after 8 s from a silent frame", async () => {
    const p = await cardPage({ preview_target: { value: target({ url: STATIC, managed: managed("failed", { url: "http://127.0.0.1:9/" }) }) } });
    assert.equal(await p.page.evaluate(() => __card.capture()), null);
    assert.deepEqual((await p.logged()).filter((m) => m.startsWith("preview-capture")), []);

    await p.script("preview_target", { value: target({ managed: managed("running", { url: "http://127.0.0.1:9/" }) }) });
    await run(p, `__card.check()`);
    await p.page.evaluate(() => {
      window.__shot = "waiting";
      __card.capture(false).then((v) => (window.__shot = v));
    });
    await p.clock.runFor(7_999);
    assert.equal(await p.page.evaluate(() => window.__shot), "waiting");
    await p.clock.runFor(1);
    await p.page.waitForFunction(() => window.__shot !== "waiting");
    assert.equal(await p.page.evaluate(() => window.__shot), null);
    assert.deepEqual((await p.logged()).filter((m) => m.startsWith("preview-capture")), [
      "preview-capture failed: no answer in 8 s (http://127.0.0.1:9/)",
    ]);
    await p.close();
  });

  test("capture: the frame's answer with its own id is the picture", async () => {
    // A page that reports its address and answers captures, the second time with an error.
    const app =
      "data:text/html,<script>parent.postMessage({vornixPreview:location.href},'*');let n=0;addEventListener('message',e=>{" +
      "const id=e.data.vornixCapture;parent.postMessage({vornixCaptured:'other',image:'wrong'},'*');" +
      "parent.postMessage(n++?{vornixCaptured:id,error:'boom'}:{vornixCaptured:id,image:'data:image/jpeg;base64,AA'},'*')})</script>";
    const p = await cardPage({ preview_target: { value: target({ managed: managed("running", { url: app }) }) } });
    await p.page.waitForFunction(() => __card.page && __card.page.startsWith("data:"));
    assert.ok((await p.logged()).some((m) => m.startsWith("preview-page data:text/html,")));
    assert.equal(await p.page.evaluate(() => __card.capture(false)), "data:image/jpeg;base64,AA");
    assert.equal(await p.page.evaluate(() => __card.capture(false)), null);
    assert.deepEqual((await p.logged()).filter((m) => m.startsWith("preview-capture")), [`preview-capture failed: boom (${app})`]);
    await p.close();
  });

  test("a dev-state event checks the card of its folder, current or not", async () => {
    const p = await cardPage();
    await p.page.evaluate(() => {
      window.__other = __page.preview.createPreview("/w/b2");
    });
    const before = [await targetCalls(p), await targetCalls(p, "/w/b2")];
    await p.emit("dev-state", "/w/b2");
    await idle(p, "__other");
    assert.deepEqual([await targetCalls(p), await targetCalls(p, "/w/b2")], [before[0], before[1] + 1]);
    await p.close();
  });

  test("the stopped panel draws the dev server's texts as text and restarts it", async () => {
    const p = await cardPage({
      preview_target: {
        value: target({ managed: managed("failed", { message: "<img src=x onerror=window.hacked=1>", log: ["ok", "<img src=x onerror=alert(1)>"] }) }),
      },
    });
    assert.equal(await p.text("#preview-empty-title"), "앱이 멈췄어요");
    assert.equal(await p.text("#preview-log"), "ok\n<img src=x onerror=alert(1)>");
    assert.match(await p.text("#preview-empty-body"), /^<img src=x onerror=window\.hacked=1> — /);
    assert.equal(await p.page.locator("#preview-card img").count(), 0);
    assert.equal(await p.text("#preview-run-label"), "Restart");
    assert.equal(await p.page.evaluate(() => document.getElementById("preview-run").classList.contains("mono")), false);
    await p.page.click("#preview-run");
    await p.waitForCall("dev_restart");
    assert.deepEqual(await p.callsTo("dev_restart"), [{ dir: "/w/a1" }]);
    await p.page.click("#preview-dev");
    await p.waitForCall("dev_restart", 2);
    assert.equal(await p.page.evaluate(() => window.hacked), undefined);
    await p.close();
  });

  test("an npm project without a dev server: the run button types its command in the terminal", async () => {
    const RUNTIME = { manifest: { id: "r", target: "x", python: "3.11.2", uv: "0.4.0", node: "24.1.0" }, unpack_seconds: 0 };
    const dir = "/home/s/Vornix/workspace/p1/a1";
    const command = `cd '${dir}/web' && npm install && npm run start`;
    const p = await s.open({
      replies: {
        runtime_prepare: { value: RUNTIME },
        workspace_open: { value: { key: "a1", projectId: "p1", dir, projectName: "p", activityName: "a", runtime: RUNTIME } },
        preview_target: { value: target({ dev: { dir: "web", command } }) },
        pty_spawn: { value: 7 },
      },
    });
    await p.emit("project-opened", PROJECT);
    await p.page.waitForFunction(() => document.getElementById("preview-empty-title").textContent === "개발 서버를 켜면 여기에 보여요");
    assert.equal(await p.page.innerHTML("#preview-empty-body"), "<code>web</code>는 npm 프로젝트예요. 실행하면 터미널에서 개발 서버가 켜지고, 그 화면이 여기에 바로 나와요.");
    assert.equal(await p.text("#preview-run-label"), "npm install && npm run start");
    assert.equal(await p.page.evaluate(() => document.getElementById("preview-run").classList.contains("mono")), true);
    await p.page.click("#preview-run");
    await p.waitForCall("pty_write");
    assert.deepEqual(await p.callsTo("pty_write"), [{ id: 7, data: command + "\r" }]);
    await p.screenshot("preview-empty-npm.png");

    // A folder name with a line feed: no button, nothing typed.
    await p.script("preview_target", { value: target({ dev: { dir: "x", command: "cd '/w/a\nrm -rf ~' && npm run dev" } }) });
    await p.page.evaluate(() => __page.workspace.current_workspace().preview.check());
    await p.page.waitForFunction(() => document.getElementById("preview-run").hidden);
    await p.close();
  });
});
