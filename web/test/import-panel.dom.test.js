// The import panel and file drops, in chromium against the fake bridge. The chat card is stood in
// for by a small form and hooks that record what the panel gives it.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { contractPath } from "./harness/contract.js";
import { pageSession } from "./harness/page.js";

let s;
before(async () => {
  s = await pageSession();
});
after(() => s && s.close());

const FILES = [
  { name: "data.xlsx", path: "C:\\Users\\student\\Documents\\school\\data.xlsx", exists: true, size: 1536, modified: Date.parse("2025-03-01T09:00:00Z") },
  { name: "<img src=x onerror=window.hacked=1>.png", path: "/home/s/<b>pic.png", exists: true, size: 10, modified: 0 },
  { name: "moved.pdf", path: "/home/s/gone/moved.pdf", exists: false, size: null, modified: null },
];
const OUTPUTS = [
  { activityId: "b1", activityTitle: "아이디어", activityType: "brainstorm", sessionTitle: "1차", updatedAt: "2025-03-02T10:00:00Z", chars: 12345, preview: "첫  줄\n\n둘째\t줄" },
];

async function panelPage(replies = {}, { team = null, attachments = [] } = {}) {
  const p = await s.open({
    replies: { links_list: { value: { files: FILES } }, project_outputs: { value: { outputs: OUTPUTS } }, ...replies },
  });
  await p.page.waitForFunction(() => globalThis.__page && __page["import-panel"]);
  await p.page.evaluate(
    ([team, attachments]) => {
      // The real chat card carries the same element ids; this test's stand-in replaces it.
      document.getElementById("chat-card")?.remove();
      const form = document.createElement("form");
      form.style.cssText = "position:fixed;left:0;right:0;bottom:0;height:120px;z-index:9999;background:#fff";
      form.innerHTML =
        '<div id="import-panel" role="dialog" aria-label="가져오기" hidden></div>' +
        '<div id="chat-drop" hidden></div><textarea id="chat-input"></textarea>' +
        '<button type="button" id="chat-import">가져오기</button><p id="outside">outside</p>';
      document.body.append(form);
      const chat = (window.__chat = { attachments: { a1: attachments }, lines: [], redraws: 0, team, view: "workspace" });
      chat.activity = { key: "a1", dir: "/w/a1" };
      const $ = (id) => document.getElementById(id);
      window.__panel = __page["import-panel"].createImportPanel({
        panel: $("import-panel"),
        button: $("chat-import"),
        overlay: $("chat-drop"),
        input: $("chat-input"),
        current: () => chat.activity,
        view: () => chat.view,
        team: () => chat.team,
        attachments: (k) => chat.attachments[k] || [],
        setAttachments: (k, list) => (chat.attachments[k] = list),
        redrawChips: () => chat.redraws++,
        addChatLine: (k, line) => chat.lines.push(line),
      });
    },
    [team, attachments],
  );
  return p;
}

const chat = (p) => p.page.evaluate(() => window.__chat);
const confirmLabel = (p) => p.text(".import-confirm");
const boxes = (p) =>
  p.page.evaluate(() =>
    [...document.querySelectorAll("#import-panel .import-item input")].map((b) => (b.disabled ? "off" : b.checked ? "x" : "-")).join(""),
  );

describe("import panel", () => {
  test("draws both sections as text, with missing files unticked and disabled", async () => {
    const p = await panelPage({}, { attachments: [{ from: "file", name: "moved.pdf" }, { from: "file", name: "data.xlsx" }] });
    await p.page.click("#chat-import");
    await p.page.waitForSelector(".import-preview");
    assert.deepEqual(await p.callsTo("links_list"), [{ dir: "/w/a1" }]);
    assert.deepEqual(await p.callsTo("project_outputs"), [{ activityId: "a1" }]);
    assert.equal(await p.text(".import-head p"), "고른 자료가 다음 메시지와 함께 AI에게 가요. AI가 내용을 읽고 반영해요.");
    assert.equal(await p.text(".import-badge.amber"), "브레인스토밍");
    assert.equal(await p.text(".import-preview"), "첫 줄 둘째 줄");
    assert.match(await p.page.locator(".import-meta").first().textContent(), /^1차 · 3월 2일 저장 · 12,345자$/);
    const metas = await p.page.locator(".import-section:nth-child(2) .import-meta").allTextContents();
    assert.deepEqual(metas, ["Documents/school · 2 KB · 3월 1일 수정", "~ · 10 B", "파일을 찾을 수 없어요 (옮겨졌거나 지워졌어요): /home/s/gone/moved.pdf"]);
    // Names and paths are text: no element comes from them.
    assert.equal(await p.page.evaluate(() => document.querySelectorAll("#import-panel img, #import-panel b").length), 0);
    assert.equal(await p.page.evaluate(() => window.hacked), undefined);
    assert.equal(await p.attr(".import-section:nth-child(2) .import-item:nth-child(2)", "title"), FILES[1].path);
    assert.equal(await p.attr(".import-remove >> nth=0", "aria-label"), "data.xlsx 연결 해제");
    assert.deepEqual(await p.page.locator(".import-badge.sky").allTextContents(), ["XLSX", "PNG", "PDF"]);
    assert.equal(await boxes(p), "-x-off");
    // A picture of the drawn panel beside the build's other artifacts.
    const artifacts = join(dirname(contractPath()), "artifacts");
    mkdirSync(artifacts, { recursive: true });
    await p.page.locator("#import-panel").screenshot({ path: join(artifacts, "import-panel-page.png") });
    // The missing file left the selection: confirming drops it from the attachments.
    assert.equal(await confirmLabel(p), "가져오기 (1)");
    await p.page.check(".import-item input >> nth=0");
    await p.page.click(".import-confirm");
    assert.deepEqual((await chat(p)).attachments.a1, [
      { from: "file", name: "data.xlsx" },
      { from: "project", activityId: "b1", title: "아이디어", type: "brainstorm" },
    ]);
    assert.equal(await p.visible("#import-panel"), false);
    assert.equal(await p.page.evaluate(() => document.activeElement.id), "chat-input");
  });

  test("picked files come ticked; cancel attaches nothing; skipped files are listed", async () => {
    const picked = [...FILES, { name: "a.txt", path: "/home/s/a.txt", exists: true, size: 1, modified: 1 }, { name: "b.txt", path: "/home/s/b.txt", exists: true, size: 1, modified: 1 }];
    const p = await panelPage({ links_pick: { hold: true } });
    await p.page.click("#chat-import");
    await p.page.waitForSelector(".import-pick");
    await p.page.click(".import-pick");
    assert.equal(await p.page.locator(".import-pick").isDisabled(), true);
    await p.resolveHeld("links_pick", { added: ["a.txt", "b.txt"], files: picked, skipped: ["x: 파일을 찾을 수 없어요", "y: 폴더는 연결할 수 없어요 (안의 파일을 골라 주세요)"] });
    await p.page.waitForSelector(".import-skipped");
    assert.equal(await p.text(".import-skipped"), "연결하지 못한 파일: x: 파일을 찾을 수 없어요 · y: 폴더는 연결할 수 없어요 (안의 파일을 골라 주세요)");
    assert.equal(await boxes(p), "---offxx");
    assert.equal(await confirmLabel(p), "가져오기 (2)");
    assert.equal(await p.page.locator(".import-pick").isDisabled(), false);
    await p.page.click(".import-cancel");
    assert.deepEqual((await chat(p)).attachments.a1, []);
    assert.equal(await p.visible("#import-panel"), false);
  });

  test("removing a link drops its chip at once; failures show in the files section", async () => {
    const p = await panelPage(
      { links_remove: { value: { files: FILES.slice(1) } } },
      { attachments: [{ from: "file", name: "data.xlsx" }, { from: "project", activityId: "b1", title: "t", type: "design" }] },
    );
    await p.page.click("#chat-import");
    await p.page.waitForSelector(".import-remove");
    await p.page.click(".import-remove >> nth=0");
    await p.page.waitForFunction(() => window.__chat.redraws > 0);
    assert.deepEqual(await p.callsTo("links_remove"), [{ dir: "/w/a1", name: "data.xlsx" }]);
    assert.deepEqual((await chat(p)).attachments.a1, [{ from: "project", activityId: "b1", title: "t", type: "design" }]);
    assert.equal(await confirmLabel(p), "가져오기 (1)");
    await p.script("links_remove", { error: "디스크가 가득 찼어요" });
    await p.page.click(".import-remove >> nth=0");
    await p.page.waitForSelector(".import-error");
    assert.equal(await p.text(".import-error"), "파일 목록을 읽지 못했어요: 디스크가 가득 찼어요");
  });

  test("closes on Escape, a press outside, the button, and another activity; its small texts", async () => {
    const p = await panelPage({ project_outputs: { error: "플랫폼에 연결하지 못했어요: down" } });
    const opened = async () => {
      await p.page.click("#chat-import");
      await p.page.waitForSelector("#import-panel:not([hidden])");
    };
    await opened();
    await p.page.waitForSelector(".import-error");
    assert.equal(await p.text(".import-error"), "가져올 수 없어요: 플랫폼에 연결하지 못했어요: down");
    await p.page.keyboard.press("Escape");
    assert.equal(await p.visible("#import-panel"), false);
    await opened();
    await p.page.click("#outside");
    assert.equal(await p.visible("#import-panel"), false);
    await opened();
    await p.page.click("#chat-import");
    assert.equal(await p.visible("#import-panel"), false);
    await opened();
    await p.page.evaluate(() => window.__panel.onActivityShown("a2"));
    assert.equal(await p.visible("#import-panel"), false);
    assert.equal(await p.page.evaluate(() => document.getElementById("import-panel").childElementCount), 0);

    // Short folders, sizes and extension labels.
    const got = await p.page.evaluate(() => {
      const m = __page["import-panel"];
      return {
        folders: ["C:\\Users\\student\\Documents\\school\\data.xlsx", "C:\\Users\\student\\data.xlsx", "D:\\data.xlsx", "/home/kim/a/b/c.txt", "/Users/kim/x.txt", "/srv/x.txt"].map(m.shortFolder),
        sizes: [0, 1023, 1024, 1536, 1048575, 1048576, 1310720].map(m.sizeText),
        labels: ["a.tar.gz", ".env", "README", "x."].map(m.extensionLabel),
      };
    });
    assert.deepEqual(got.folders, ["Documents/school", "~", "D:", "a/b", "~", "srv"]);
    assert.deepEqual(got.sizes, ["0 B", "1023 B", "1 KB", "2 KB", "1024 KB", "1.0 MB", "1.3 MB"]);
    assert.deepEqual(got.labels, ["GZ", "파일", "파일", ""]);
  });

  test("a team member sees the team text, and a drop only adds the team notice", async () => {
    const p = await panelPage({}, { team: { mode: "team", role: "follower" } });
    await p.page.click("#chat-import");
    await p.waitForCall("links_list");
    await p.settle();
    assert.equal(
      await p.text(".import-section:nth-child(2) .import-list"),
      "팀 작업에서는 리더 노트북의 AI가 일해서, 내 컴퓨터의 파일은 리더만 연결할 수 있어요. 필요한 파일은 리더에게 전해 주세요.",
    );
    assert.equal(await p.page.locator(".import-pick").count(), 0);
    await p.emit("drag-drop", { type: "enter", paths: ["/home/s/a.txt"] });
    assert.equal(await p.text("#chat-drop"), "내 컴퓨터의 파일은 팀 리더만 연결할 수 있어요");
    assert.equal(await p.page.evaluate(() => document.getElementById("chat-drop").classList.contains("blocked")), true);
    await p.emit("drag-drop", { type: "drop", paths: ["/home/s/a.txt"] });
    assert.equal(await p.visible("#chat-drop"), false);
    assert.deepEqual((await chat(p)).lines, [
      { role: "notice", content: "팀 작업에서는 리더 노트북의 AI가 일해서, 내 컴퓨터의 파일은 리더만 연결할 수 있어요. 필요한 파일은 리더에게 전해 주세요." },
    ]);
    assert.deepEqual(await p.callsTo("links_add"), []);
  });
});

describe("file drops", () => {
  test("link and attach at once, without a second chip, reopening an open panel", async () => {
    const p = await panelPage(
      { links_add: { value: { added: ["data.xlsx", "new.csv"], files: FILES, skipped: ["/x: 파일을 찾을 수 없어요"] } } },
      { attachments: [{ from: "file", name: "data.xlsx" }] },
    );
    await p.emit("drag-drop", { type: "over", paths: [] });
    assert.equal(await p.text("#chat-drop"), "여기에 놓으면 AI에게 파일을 연결해요");
    await p.emit("drag-drop", { type: "leave", paths: [] });
    assert.equal(await p.visible("#chat-drop"), false);
    await p.page.click("#chat-import");
    await p.waitForCall("links_list");
    await p.emit("drag-drop", { type: "drop", paths: ["/home/s/data.xlsx", "/home/s/new.csv"] });
    await p.waitForCall("links_list", 2);
    assert.deepEqual(await p.callsTo("links_add"), [{ dir: "/w/a1", paths: ["/home/s/data.xlsx", "/home/s/new.csv"] }]);
    const c = await chat(p);
    assert.deepEqual(c.attachments.a1, [{ from: "file", name: "data.xlsx" }, { from: "file", name: "new.csv" }]);
    assert.deepEqual(c.lines, [{ role: "notice", content: "연결하지 못한 파일이 있어요: /x: 파일을 찾을 수 없어요" }]);
    assert.equal(await p.visible("#import-panel"), true);
    assert.equal(await p.page.evaluate(() => document.activeElement.id), "chat-input");

    await p.script("links_add", { error: "작업 폴더가 아니에요" });
    await p.emit("drag-drop", { type: "drop", paths: ["/home/s/z.txt"] });
    await p.page.waitForFunction(() => window.__chat.lines.length === 2);
    assert.deepEqual((await chat(p)).lines[1], { role: "error", content: "파일을 연결하지 못했어요: 작업 폴더가 아니에요" });
    // Outside the workspace view nothing happens.
    await p.page.evaluate(() => (window.__chat.view = "home"));
    await p.emit("drag-drop", { type: "drop", paths: ["/home/s/z.txt"] });
    assert.equal((await p.callsTo("links_add")).length, 2);
  });

});
