// The bar, tabs, status line and start-up of the page, in chromium against the fake bridge.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { loadContract } from "./harness/contract.js";
import { pageSession } from "./harness/page.js";
import { PROJECT } from "./harness/fixtures.js";

const PAGE_VERSION = loadContract().version;

const UPDATE_HINT = "클릭하면 새 버전이 있는지 바로 확인해요 (앱은 1시간마다 스스로 확인해요)";
const RUNTIME = { manifest: { id: "r", target: "x", python: "3.11.2", uv: "0.4.0", node: "24.1.0" }, unpack_seconds: 3.21 };

let s;
before(async () => {
  s = await pageSession();
});
after(() => s && s.close());

// A page whose runtime preparation waits until the test answers it.
const holdRuntime = { runtime_prepare: { hold: true } };

describe("start-up", () => {
  test("first paint: bar, home tab, busy status line and the version label", async () => {
    const p = await s.open({ replies: holdRuntime, version: "9.8.7" });
    const { page } = p;
    assert.equal(await page.title(), "Vornix");
    assert.equal(await page.locator("html").getAttribute("lang"), "ko");
    const bar = await page.locator("header.bar").boundingBox();
    assert.equal(bar.height, 44);
    assert.equal(bar.y, 0);

    // Bar items in their order.
    const ids = await page.$$eval("header.bar > *", (els) => els.map((e) => e.id || e.className));
    assert.deepEqual(ids, ["brand-logo", "brand", "tabs", "project-chip", "spacer", "update", "status", "version"]);
    assert.equal(await p.text("#brand"), "Vornix");
    assert.equal(await p.visible("#project-chip"), false);

    assert.equal(await p.text("#status"), "실행 환경 준비 중…");
    assert.equal(await p.attr("#status", "data-kind"), "runtime-busy");
    assert.equal(await page.locator("#status").evaluate((e) => e.classList.contains("err")), false);
    assert.equal(await p.visible("#status"), true);

    assert.equal(await p.text('.tab[data-view="home"]'), "홈");
    assert.equal(await p.attr('.tab[data-view="home"]', "title"), "플랫폼 (다시 누르면 처음 화면으로)");
    assert.equal(await p.text('.tab[data-view="workspace"]'), "작업 공간");
    assert.deepEqual(await page.$$eval("#tabs .tab.active", (t) => t.map((e) => e.dataset.view)), ["home"]);
    // Icons are drawn as the first child, 16 px.
    const first = await page.$$eval("[data-icon]", (els) => els.map((e) => e.firstElementChild?.getAttribute("class")));
    assert.ok(first.length > 0 && first.every((c) => c === "icon"));

    assert.equal(await p.visible("#home-view"), true);
    assert.equal(await p.text("#home-view p"), "홈 화면을 불러오는 중…");
    assert.equal(await p.visible("#workspace-view"), false);

    await page.waitForFunction(() => document.getElementById("version").textContent !== "");
    assert.equal(await p.text("#version"), "Vornix desktop v9.8.7");
    assert.equal(await p.attr("#version", "title"), UPDATE_HINT);
    assert.deepEqual(p.errors, []);
    await p.close();

    // A bridge without a version leaves the label with the version the page was built as.
    const bare = await s.open({ replies: holdRuntime, version: null });
    await bare.page.waitForFunction(() => document.getElementById("version").textContent !== "");
    assert.equal(await bare.text("#version"), "Vornix desktop v" + PAGE_VERSION);
    await bare.close();
  });

  test("asks current_project, then link_rejection only after the first answered", async () => {
    const p = await s.open({
      replies: { current_project: { hold: true }, link_rejection: { value: { error: "bad id", notice: "링크를 열 수 없어요 (bad id)" } } },
    });
    await p.waitForCall("current_project");
    await p.settle();
    assert.equal((await p.callsTo("link_rejection")).length, 0);
    await p.resolveHeld("current_project", PROJECT);
    await p.waitForCall("link_rejection");
    const names = await p.callNames();
    assert.ok(names.indexOf("current_project") < names.indexOf("link_rejection"));

    // The recovered project is opened and logged; the recovered refusal is shown afterwards.
    await p.page.waitForFunction(() => document.getElementById("status").dataset.kind === "link");
    assert.equal(await p.text("#status"), "링크를 열 수 없어요 (bad id)");
    assert.equal(await p.attr("#status", "title"), "bad id");
    assert.equal(await p.visible("#workspace-view"), true);
    assert.ok((await p.logged()).includes("link-opened 우리 반 정원 › 꽃 지도 view=workspace"));
    assert.deepEqual(await p.callsTo("set_view"), [{ view: "workspace" }]);
    await p.close();
  });

  test("a failed current_project skips link_rejection; null answers open nothing", async () => {
    const failed = await s.open({ replies: { current_project: { error: "boom" } } });
    await failed.waitForCall("runtime_prepare");
    await failed.settle();
    assert.equal((await failed.callsTo("link_rejection")).length, 0);
    await failed.close();

    const empty = await s.open({ replies: holdRuntime });
    await empty.waitForCall("link_rejection");
    await empty.settle();
    assert.deepEqual(await empty.logged(), []);
    assert.equal(await empty.text("#status"), "실행 환경 준비 중…");
    await empty.close();
  });

  test("runtime preparation: success clears the line and fills the tooltip; failure shows red", async () => {
    const ok = await s.open({ replies: holdRuntime });
    await ok.resolveHeld("runtime_prepare", RUNTIME);
    await ok.page.waitForFunction(() => document.getElementById("status").hidden);
    assert.equal(await ok.text("#status"), "");
    assert.equal(await ok.attr("#version", "title"), "Python 3.11.2 · Node 24.1.0 · uv 0.4.0 · 첫 실행 준비 3.2초");
    await ok.close();

    const bad = await s.open({ replies: holdRuntime });
    await bad.rejectHeld("runtime_prepare", "<b>디스크</b> 가득");
    await bad.page.waitForFunction(() => document.getElementById("status").dataset.kind === "runtime");
    assert.equal(await bad.text("#status"), "실행 환경 준비 실패: <b>디스크</b> 가득");
    assert.equal(await bad.page.locator("#status b").count(), 0);
    assert.equal(await bad.page.locator("#status").evaluate((e) => e.classList.contains("err")), true);
    assert.equal(await bad.attr("#version", "title"), UPDATE_HINT);
    await bad.close();
  });
});

test("the version label asks for an update check; a refused check shows in red", async () => {
  const p = await s.open({ replies: { ...holdRuntime, update_check: { error: "업데이트 주소가 없어요" } } });
  await p.page.click("#version");
  await p.waitForCall("update_check");
  await p.page.waitForFunction(() => document.getElementById("status").dataset.kind === "update");
  assert.equal(await p.text("#status"), "업데이트 확인 실패: 업데이트 주소가 없어요");
  assert.equal(await p.page.locator("#status").evaluate((e) => e.classList.contains("err")), true);

  // A check that goes ahead leaves the status line alone.
  await p.script("update_check", { value: null });
  await p.emit("link-rejected", { error: "e", notice: "거절" });
  await p.page.click("#version");
  await p.waitForCall("update_check", 2);
  await p.settle();
  assert.equal(await p.text("#status"), "거절");
  assert.deepEqual(await p.callsTo("update_check"), [{}, {}]);
  await p.close();
});

describe("tabs", () => {
  test("switch views, call set_view, and a second home click goes home", async () => {
    const p = await s.open({ replies: { ...holdRuntime, set_view: { error: "home view not ready" } } });
    const { page } = p;
    await page.click('.tab[data-view="workspace"]');
    await p.waitForCall("set_view");
    assert.equal(await p.visible("#workspace-view"), true);
    assert.equal(await p.visible("#home-view"), false);
    assert.deepEqual(await page.$$eval("#tabs .tab.active", (t) => t.map((e) => e.dataset.view)), ["workspace"]);
    // Without an open workspace the empty panel shows its own texts and button.
    assert.equal(await p.text("#workspace-empty-title"), "열린 작업 공간이 없어요");
    assert.equal(
      await p.text("#workspace-empty-body"),
      "홈에서 개발 활동의 작업 공간 열기를 누르거나, 웹에서 그 활동의 Vornix desktop에서 열기를 누르면 그 활동의 작업 폴더와 터미널이 여기에 열려요.",
    );
    assert.deepEqual(await page.$$eval("#workspace-empty-body b", (b) => b.map((e) => e.textContent)), [
      "작업 공간 열기",
      "Vornix desktop에서 열기",
    ]);
    assert.equal(await p.visible("#go-home"), true);
    assert.equal(await p.visible("#workspace-open"), false);

    await page.click('.tab[data-view="home"]');
    await p.waitForCall("set_view", 2);
    assert.equal(await p.visible("#home-view"), true);
    assert.equal(await p.visible("#workspace-view"), false);
    assert.equal((await p.callsTo("go_home")).length, 0);

    await page.click('.tab[data-view="home"]');
    await p.waitForCall("go_home");
    assert.deepEqual(await p.callsTo("set_view"), [{ view: "workspace" }, { view: "home" }]);
    // set_view's rejection is not shown.
    assert.equal(await p.text("#status"), "실행 환경 준비 중…");
    assert.deepEqual(p.errors, []);
    await p.close();
  });

  test("the empty panel's 홈으로 button and the project chip switch views", async () => {
    const p = await s.open({ replies: holdRuntime });
    await p.page.click('.tab[data-view="workspace"]');
    await p.page.click("#go-home");
    await p.waitForCall("set_view", 2);
    assert.equal(await p.visible("#home-view"), true);
    assert.equal((await p.callsTo("go_home")).length, 0);

    await p.page.evaluate(() => __page.frame.setProjectChip({ projectName: "정원", activityName: "" }));
    assert.equal(await p.text("#project-chip"), "정원 › 활동");
    assert.equal(await p.attr("#project-chip", "title"), "작업 공간: 정원 › 활동");
    await p.page.click("#project-chip");
    await p.waitForCall("set_view", 3);
    assert.equal(await p.visible("#workspace-view"), true);
    await p.close();
  });
});

describe("events", () => {
  test("project-opened opens the workspace, or only the home view without an activity", async () => {
    const p = await s.open({ replies: holdRuntime });
    await p.emit("link-rejected", { error: "server not allowed", notice: "허용되지 않은 서버예요" });
    await p.emit("project-opened", PROJECT);
    await p.waitForCall("set_view");
    assert.equal(await p.visible("#workspace-view"), true);
    // The link notice was cleared; the busy line was already replaced by it and stays hidden.
    assert.equal(await p.visible("#status"), false);

    await p.emit("project-opened", { ...PROJECT, name: "", activity: null });
    await p.waitForCall("set_view", 2);
    assert.equal(await p.visible("#home-view"), true);
    await p.emit("project-opened", null);
    await p.waitForCall("set_view", 3);
    assert.deepEqual(await p.callsTo("set_view"), [{ view: "workspace" }, { view: "home" }, { view: "home" }]);
    assert.deepEqual(await p.logged(), [
      "link-opened 우리 반 정원 › 꽃 지도 view=workspace",
      "link-opened p1 view=workspace",
      "link-opened (start page) view=home",
    ]);
    await p.close();
  });

  test("project-opened clears link and server notices but not another kind", async () => {
    const p = await s.open({ replies: holdRuntime });
    await p.emit("home-server", { server: "https://a.example", reachable: false });
    assert.equal(await p.text("#status"), "https://a.example에 연결할 수 없어요");
    await p.emit("project-opened", null);
    assert.equal(await p.visible("#status"), false);

    await p.emit("download", { state: "started", name: "a.pdf" });
    await p.emit("project-opened", null);
    assert.equal(await p.text("#status"), "내려받는 중 · a.pdf");
    await p.close();
  });

  test("link-rejected shows its notice as text with the error as tooltip; null clears it", async () => {
    const p = await s.open({ replies: holdRuntime });
    const hostile = '<img src=x onerror="window.__pwned=1">링크를 열 수 없어요';
    await p.emit("link-rejected", { error: "<i>bad</i>", notice: hostile });
    assert.equal(await p.text("#status"), hostile);
    assert.equal(await p.attr("#status", "title"), "<i>bad</i>");
    assert.equal(await p.attr("#status", "data-kind"), "link");
    assert.equal(await p.page.locator("#status img").count(), 0);
    assert.equal(await p.page.evaluate(() => window.__pwned), undefined);
    assert.equal(await p.page.locator("#status").evaluate((e) => e.classList.contains("err")), true);

    // A clear of another kind leaves it; a null refusal clears it.
    await p.emit("home-server", { server: "https://a.example", reachable: true });
    assert.equal(await p.attr("#status", "data-kind"), "link");
    await p.emit("link-rejected", { notice: "다시 거절" });
    assert.equal(await p.attr("#status", "title"), "");
    await p.emit("link-rejected", null);
    assert.equal(await p.visible("#status"), false);
    assert.equal(await p.attr("#status", "data-kind"), null);
    await p.close();
  });

  test("home-server: unreachable shows red with the hint; reachable clears only a server notice", async () => {
    const p = await s.open({ replies: holdRuntime });
    await p.emit("home-server", { server: "https://a.example", reachable: false });
    assert.equal(await p.attr("#status", "data-kind"), "server");
    assert.equal(await p.attr("#status", "title"), "홈 서버가 응답하지 않아요. 네트워크를 확인한 뒤 홈을 다시 눌러 주세요.");
    await p.emit("home-server", { server: "https://b.example", reachable: true });
    assert.equal(await p.visible("#status"), false);
    await p.close();
  });
});

describe("downloads on a fake clock", () => {
  test("started then done: grey texts, cleared 8 s later", async () => {
    const p = await s.open({ replies: holdRuntime, clock: true });
    await p.emit("download", { state: "started", name: "a.pdf" });
    assert.equal(await p.text("#status"), "내려받는 중 · a.pdf");
    await p.clock.runFor(60_000);
    assert.equal(await p.text("#status"), "내려받는 중 · a.pdf", "a started download does not clear itself");

    await p.emit("download", { state: "done", name: "a.pdf" });
    assert.equal(await p.text("#status"), "다운로드 폴더에 저장했어요 · a.pdf");
    assert.equal(await p.page.locator("#status").evaluate((e) => e.classList.contains("err")), false);
    await p.clock.runFor(7_999);
    assert.equal(await p.visible("#status"), true);
    await p.clock.runFor(1);
    assert.equal(await p.visible("#status"), false);
    await p.close();
  });

  test("a new download event within 8 s cancels the pending clearing", async () => {
    const p = await s.open({ replies: holdRuntime, clock: true });
    await p.emit("download", { state: "done", name: "a.pdf" });
    await p.clock.runFor(5_000);
    await p.emit("download", { state: "started", name: "b.zip" });
    await p.clock.runFor(5_000);
    assert.equal(await p.text("#status"), "내려받는 중 · b.zip");
    await p.close();
  });

  test("a failure is red and cleared after 8 s, unless another kind replaced it", async () => {
    const p = await s.open({ replies: holdRuntime, clock: true });
    await p.emit("download", { state: "failed", name: "" });
    assert.equal(await p.text("#status"), "내려받지 못했어요");
    assert.equal(await p.page.locator("#status").evaluate((e) => e.classList.contains("err")), true);
    await p.clock.runFor(8_000);
    assert.equal(await p.visible("#status"), false);

    await p.emit("download", { state: "failed", name: "" });
    await p.emit("link-rejected", { error: "e", notice: "거절" });
    await p.clock.runFor(8_000);
    assert.equal(await p.text("#status"), "거절");
    await p.close();
  });
});

test("screenshot of the frame with the workspace view's empty panel", async () => {
  const p = await s.open({ replies: { runtime_prepare: { value: RUNTIME } } });
  await p.page.click('.tab[data-view="workspace"]');
  await p.waitForCall("set_view");
  await p.emit("download", { state: "started", name: "보고서.pdf" });
  const path = await p.screenshot("frame-workspace.png");
  assert.ok(path.endsWith("frame-workspace.png"));
  await p.close();
});
