// The team panel in chromium against the fake bridge: page mode, held message, chips, takeover,
// follower note, team errors and what a state change asks of other parts.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { pageSession } from "./harness/page.js";
import { INFO, SOLO_VIEW, chatPage, order, send, teamPage, teamState, teamView } from "./harness/chat-page.js";
import { baseSystemPrompt } from "../src/system-prompt.js";

let s;
before(async () => {
  s = await pageSession();
});
after(() => s && s.close());

const chip = async (p, sel) => ({
  cls: await p.attr(sel, "class"),
  text: (await p.text(sel)).trim(),
  title: await p.attr(sel, "title"),
  visible: await p.visible(sel),
});

const LEADER_TITLE = "꽃팀: 팀원들의 요청을 이 노트북의 AI가 차례대로 실행하고, 끝날 때마다 바뀐 코드를 팀원들에게 보내요. 앱을 켜 두세요.";

describe("page mode and the held message", () => {
  test("connecting holds one message; a failed start sends it to the local agent", async () => {
    const p = await chatPage(s, { replies: { team_start: { hold: true } } });
    const [start] = await p.callsTo("team_start");
    assert.deepEqual(start, {
      projectId: "p1",
      activityId: "a1",
      dir: "/w/p1/a1",
      system: baseSystemPrompt(INFO, { team: true }),
      title: "꽃 지도",
    });
    assert.deepEqual(await chip(p, "#team-role"), {
      cls: "team-role wait",
      text: "팀 연결 중…",
      title: "플랫폼에서 팀 정보를 받아오고 있어요.",
      visible: true,
    });
    assert.equal(await p.attr("#chat-text", "placeholder"), "팀에 연결하는 중… 지금 보내면 연결된 뒤에 전달돼요");

    await send(p, "꽃 목록 만들어 줘");
    assert.equal(await p.text("#chat-log .held .bubble-text"), "꽃 목록 만들어 줘");
    assert.equal(await p.text("#chat-log .held .order-status.queued"), "대기 · 팀에 연결되면 보내요");
    assert.equal(await p.page.locator("#chat-send").isDisabled(), true);
    await send(p, "두 번째");
    assert.equal(await p.page.locator("#chat-log .held").count(), 1);
    assert.equal((await p.callsTo("agent_send")).length, 0);

    await p.rejectHeld("team_start", "HTTP 500: down");
    await p.waitForCall("agent_send");
    assert.deepEqual((await p.callsTo("agent_send")).map((a) => a.text), ["꽃 목록 만들어 줘"]);
    assert.ok((await p.logged()).includes("team-start a1 failed: HTTP 500: down"));
    assert.equal(await p.page.locator("#chat-log .held").count(), 0);
    assert.equal(await p.visible("#team-role"), false);
    assert.equal(await p.text("#chat-title"), "AI 채팅");
    assert.deepEqual(p.errors, []);
    await p.close();
  });

  test("a state event that comes while the state's reply is on its way is not undone by the older reply", async () => {
    // A solo activity's passes publish only changes: the reply read before the first pass would
    // otherwise hold the page in connecting for good.
    const p = await chatPage(s, { replies: { team_state: { hold: true } } });
    await teamState(p, SOLO_VIEW);
    await p.resolveHeld("team_state", { ...SOLO_VIEW, mode: "connecting" });
    await p.settle();
    await send(p, "꽃 목록 만들어 줘");
    await p.waitForCall("agent_send");
    assert.deepEqual((await p.callsTo("agent_send")).map((a) => a.text), ["꽃 목록 만들어 줘"]);
    assert.equal(await p.page.locator("#chat-log .held").count(), 0);
    assert.deepEqual(p.errors, []);
    await p.close();
  });

  test("a connecting state with a role is team mode at once, and the held message becomes an order", async () => {
    const p = await chatPage(s, { replies: { team_state: { hold: true }, team_order: { value: order("o9", { authorId: "u1", text: "안녕" }) } } });
    await send(p, "안녕");
    await p.resolveHeld("team_state", teamView({ mode: "connecting", role: "follower" }));
    await p.waitForCall("team_order");
    assert.deepEqual(await p.callsTo("team_order"), [{ projectId: "p1", activityId: "a1", text: "안녕", mode: "build" }]);
    assert.equal((await p.callsTo("agent_send")).length, 0);
    // Team mode from the view's role, though the view itself still connects.
    assert.equal(await p.text("#chat-title"), "팀 작업");
    assert.equal(await p.text("#chat-sub"), "꽃팀");
    assert.equal(await p.visible("#chat-clear"), false);
    assert.equal(await p.text("#team-role"), "팀 연결 중…");
    await p.settle();
    assert.equal(await p.text("#chat-log .order .msg"), "안녕");

    // Orders alone do the same for another state.
    await teamState(p, teamView({ mode: "connecting", orders: [order("o1")] }));
    assert.equal(await p.text("#chat-title"), "팀 작업");
    await teamState(p, { ...SOLO_VIEW, error: "HTTP 401: no session" });
    assert.deepEqual(await chip(p, "#team-role"), { cls: "team-role off", text: "혼자 작업", title: "팀 기능을 쓰려면 홈 탭에서 Vornix에 로그인해 주세요.", visible: true });
    assert.equal(await p.text("#chat-title"), "AI 채팅");
    assert.deepEqual(p.errors, []);
    await p.close();
  });
});

describe("chips, takeover and the note", () => {
  test("a follower with a pending takeover: chips, buttons, takeover with force, and the state that ends it", async () => {
    const view = teamView({ role: "follower", holder: { userId: "u2", name: "서연" }, takeoverPending: "u1" });
    const p = await teamPage(s, view, { replies: { team_takeover: { hold: true }, team_backups: { value: [] } } });
    assert.deepEqual(await chip(p, "#team-role"), {
      cls: "team-role wait",
      text: "리더 전환 대기 · 현재 작업이 끝나면",
      title: '꽃팀: 리더의 AI가 지금 작업을 끝내면 이 노트북이 리더가 돼요. 기다리지 않으려면 "지금 바로"를 누르세요 (그 작업은 다시 큐로 가요).',
      visible: true,
    });
    assert.equal(await p.text("#team-takeover-label"), "지금 바로");
    assert.equal(await p.attr("#team-takeover", "title"), "리더의 현재 작업을 기다리지 않고 지금 리더가 돼요 (그 작업은 다시 큐로 가요)");
    assert.equal(await p.text("#team-note .team-note-text"), "읽기 전용 사본이에요. 리더의 코드를 자동으로 받아오기 때문에, 직접 고친 내용은 팀 코드가 바뀔 때 덮어써져요 (덮어쓰기 전에 백업돼요).");
    assert.deepEqual(await p.page.locator("#team-note .team-note-btn").allTextContents(), ["지금 바로", "내 변경 백업"]);
    assert.equal(await p.attr("#chat-text", "placeholder"), "요청하면 리더(서연)의 노트북에서 AI가 처리해요");

    await p.page.click("#team-takeover");
    await p.waitForCall("team_takeover");
    assert.deepEqual(await p.callsTo("team_takeover"), [{ activityId: "a1", force: true }]);
    assert.equal(await p.text("#team-takeover-label"), "리더 전환 중…");
    assert.equal(await p.page.locator("#team-takeover").isDisabled(), true);
    assert.equal(await p.page.locator("#team-note .team-note-btn").first().isDisabled(), true);
    // A second ask while one is on its way does nothing.
    await p.page.locator("#team-note .team-note-btn").first().click({ force: true });
    await p.resolveHeld("team_takeover", null);
    assert.equal((await p.callsTo("team_takeover")).length, 1);
    // Still taking over until a state ends it: here this laptop leads.
    assert.equal(await p.text("#team-takeover-label"), "리더 전환 중…");
    await teamState(p, teamView({ role: "leader", holder: { userId: "u1", name: "민준" } }));
    assert.deepEqual(await chip(p, "#team-role"), { cls: "team-role leader", text: "리더 · 내 노트북", title: LEADER_TITLE, visible: true });
    assert.equal(await p.visible("#team-takeover"), false);
    assert.deepEqual(await p.page.locator("#team-note .team-note-btn").allTextContents(), ["내 변경 백업"]);

    // Back to follower: the note's backup button opens the backups panel inside the note.
    await teamState(p, view);
    await p.page.locator("#team-note .team-note-btn").nth(1).click();
    await p.waitForCall("team_backups");
    await p.page.waitForSelector("#team-note .team-backups");
    // A follower may not link files from this computer: a drop links nothing.
    await p.emit("drag-drop", { type: "drop", paths: ["/home/s/a.pdf"] });
    assert.equal((await p.callsTo("links_add")).length, 0);
    assert.deepEqual(p.errors, []);
    await p.close();
  });

  test("the leader's note opens the leader's own backups, where a failed order's changes went", async () => {
    const failed = order("o3", {
      status: "failed",
      result: "AI 응답을 받지 못했어요\n\n(하던 변경은 팀 코드에 넣지 않았어요 — 리더의 내 변경 백업에 있어요)",
    });
    const view = teamView({ role: "leader", holder: { userId: "u1", name: "민준" }, orders: [failed] });
    const backup = { name: "1740819600000", atMs: 1740819600000, message: "실패한 요청의 변경: 요청 o3", files: 2 };
    const p = await teamPage(s, view, { replies: { team_backups: { value: [backup] } } });
    assert.match(await p.text("#chat-log"), /리더의 내 변경 백업에 있어요/);
    assert.equal(await p.visible("#team-note"), true);
    assert.equal(await p.page.locator("#team-note .team-note-text").count(), 0);
    const button = p.page.locator("#team-note .team-note-btn");
    assert.deepEqual(await button.allTextContents(), ["내 변경 백업"]);
    assert.equal(await button.getAttribute("title"), "동기화에 덮어써진 내 수정본을 폴더로 꺼내요");

    await button.click();
    await p.page.waitForSelector("#team-note .team-backups .team-backup-row");
    assert.deepEqual(await p.callsTo("team_backups"), [{ dir: "/w/p1/a1" }]);
    assert.equal(await p.page.locator("#team-note .team-backup-row").count(), 1);
    assert.match(await p.text("#team-note .team-backup-row > span"), / · 파일 2개$/);
    // A state that keeps the role leaves the open panel; without a role the note goes.
    await teamState(p, { ...view, ai: { active: 1, queued: 1, maxConcurrent: 1 } });
    assert.equal(await p.page.locator("#team-note .team-backups").count(), 1);
    await teamState(p, teamView({ role: null }));
    assert.equal(await p.visible("#team-note"), false);
    assert.deepEqual(p.errors, []);
    await p.close();
  });

  test("a failed takeover shows its error; a login error shows the hint with the text as title", async () => {
    const p = await teamPage(s, teamView({ role: "follower" }), { replies: { team_takeover: { error: "HTTP 409: busy" } } });
    await p.page.click("#team-takeover");
    await p.page.waitForFunction(() => !document.getElementById("team-error").hidden);
    assert.equal(await p.text("#team-error"), "리더로 바꾸지 못했어요: HTTP 409: busy");
    assert.deepEqual(await p.callsTo("team_takeover"), [{ activityId: "a1", force: false }]);
    assert.equal(await p.text("#team-takeover-label"), "리더 바꾸기");
    assert.equal(await p.page.locator("#team-takeover").isDisabled(), false);

    // A sent order clears the send error; the view's error then shows after the login hint.
    await p.script("team_order", { value: order("o1", { authorId: "u1" }) });
    await send(p, "hi");
    await teamState(p, teamView({ role: "follower", error: "state: HTTP 401: no session" }));
    assert.equal(await p.text("#team-error"), "팀 기능을 쓰려면 홈 탭에서 Vornix에 로그인해 주세요.");
    assert.equal(await p.attr("#team-error", "title"), "state: HTTP 401: no session");
    assert.deepEqual(p.errors, []);
    await p.close();
  });

  test("the sync chip keeps the backup mark for ten minutes", async () => {
    const head = "0123456789abcdef0123456789abcdef01234567";
    const now = Date.parse("2025-03-01T09:00:01Z");
    const ago = (ms) => new Date(now - ms).toISOString();
    const sync = (backupAt) => ({ status: "synced", head, message: "팀과 공유되지 않는 파일 (50 MB 초과): big.bin", at: ago(1000), backupAt });
    const p = await teamPage(s, teamView({ role: "leader", sync: sync(ago(5 * 60000)) }), { clock: true });
    assert.equal(await p.text("#team-sync"), "동기화됨 · 0123456 · 내 수정 백업됨 · 제외된 파일");
    assert.equal(await p.attr("#team-sync", "class"), "team-sync synced notice");
    const color = (sel) => p.page.evaluate((q) => getComputedStyle(document.querySelector(q)).color, sel);
    assert.equal(await color("#team-sync .icon"), "rgb(217, 119, 6)");
    await teamState(p, teamView({ role: "leader", sync: sync(ago(11 * 60000)) }));
    assert.equal(await p.text("#team-sync"), "동기화됨 · 0123456 · 제외된 파일");
    await teamState(p, teamView({ role: "leader", sync: { status: "synced", head } }));
    assert.equal(await p.attr("#team-sync", "class"), "team-sync synced");
    assert.equal(await color("#team-sync .icon"), "rgb(22, 163, 74)");
    assert.equal(await p.text("#team-sync"), "동기화됨 · 0123456");
    assert.deepEqual(p.errors, []);
    await p.close();
  });
});

describe("what a state asks of other parts", () => {
  test("role or head changes refresh the deploy status; a head change asks for dev_deps; modes stay free in team mode", async () => {
    const p = await teamPage(s, teamView({ role: "follower", sync: { status: "synced", head: "a".repeat(40) } }));
    const counts = async () => ({ status: (await p.callsTo("app_status")).length, deps: (await p.callsTo("dev_deps")).length });
    const start = await counts();
    assert.ok(start.deps >= 1);
    await teamState(p, teamView({ role: "follower", sync: { status: "synced", head: "a".repeat(40) }, ai: { active: 1, queued: 2, maxConcurrent: 1 } }));
    assert.deepEqual(await counts(), start);
    assert.equal(await p.text("#chat-wait"), "AI 대기 2건");
    await teamState(p, teamView({ role: "leader", sync: { status: "synced", head: "a".repeat(40) } }));
    assert.deepEqual(await counts(), { status: start.status + 1, deps: start.deps });
    await teamState(p, teamView({ role: "leader", sync: { status: "synced", head: "b".repeat(40) } }));
    assert.deepEqual(await counts(), { status: start.status + 2, deps: start.deps + 1 });
    assert.deepEqual((await p.callsTo("dev_deps")).at(-1), { dir: "/w/p1/a1" });
    // A state of an activity this page never opened is kept but asks nothing.
    await teamState(p, { ...teamView({ role: "leader" }), activityId: "zz" });
    assert.deepEqual(await counts(), { status: start.status + 2, deps: start.deps + 1 });

    // An order running on this laptop leaves the mode buttons enabled in team mode.
    const running = order("o1", { status: "running", authorId: "u1" });
    await teamState(p, teamView({ role: "leader", orders: [running], runningOrderId: "o1", agentRequestId: 1073741824 }));
    assert.equal(await p.page.locator("[data-mode=plan]").isDisabled(), false);
    assert.equal(await p.attr("[data-mode=build]", "title"), "Build: 리더의 AI가 팀 코드를 고쳐요");
    assert.equal(await p.text("#chat-mode-hint"), "리더의 AI가 고쳐요");
    await p.page.click("[data-mode=plan]");
    assert.equal(await p.attr("#chat-text", "placeholder"), "무엇을 계획할까요? · 리더의 AI가 계획만 세워요 (코드는 그대로)");
    assert.match(await p.attr("#chat-input-bar", "class"), /\bplan\b/);
    assert.equal(await p.page.evaluate(() => localStorage.getItem("vornix.chatMode.a1")), "plan");
    await p.page.screenshot({ path: "test-output/team-panel.png" }).catch(() => {});
    assert.deepEqual(p.errors, []);
    await p.close();
  });
});
