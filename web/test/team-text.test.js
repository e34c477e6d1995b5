// The team panel's and order list's DOM-free rules, as tables.
import { test } from "node:test";
import assert from "node:assert/strict";
import { SOLO_VIEW, order as harnessOrder } from "./harness/chat-page.js";

// Clock texts depend on the time zone: fix it before the module makes its formatter.
process.env.TZ = "Asia/Seoul";
const t = await import("../src/team-text.js");

const clock = (stamp) => new Intl.DateTimeFormat("ko-KR", { hour: "2-digit", minute: "2-digit" }).format(new Date(stamp));

// The harness's state of a1, in team mode with 민준 signed in.
const view = (more = {}) => ({
  ...SOLO_VIEW,
  sync: { ...SOLO_VIEW.sync },
  mode: "team",
  me: { userId: "u1", name: "민준" },
  team: { id: "t1", name: "꽃팀" },
  ...more,
});

// The harness's order, made at a time of its own here.
const order = (id, more = {}) => harnessOrder(id, { createdAt: "2025-03-01T07:08:09.045Z", ...more });

test("shared forms: clock time, short commit, login hint", () => {
  assert.equal(t.clockTime("2025-03-01T07:08:09.045Z"), clock("2025-03-01T07:08:09.045Z"));
  assert.match(t.clockTime("2025-03-01T07:08:09.045Z"), /04:08/);
  for (const bad of ["", "not a time", null, undefined]) assert.equal(t.clockTime(bad), "", String(bad));
  assert.equal(t.shortCommit("0123456789abcdef"), "0123456");
  assert.equal(t.shortCommit(null), "");

  const hint = "팀 기능을 쓰려면 홈 탭에서 Vornix에 로그인해 주세요.";
  const cases = [
    ["HTTP 401: no session", hint],
    ["Unauthorized", hint],
    ["request unauthorised", hint],
    ["먼저 로그인하세요", hint],
    ["HTTP 4010: odd", "HTTP 4010: odd"],
    ["port 14011", "port 14011"],
    ["HTTP 500: boom", "HTTP 500: boom"],
  ];
  for (const [text, want] of cases) assert.equal(t.loginHint(text), want, text);
});

test("page mode from the stored view and the start", () => {
  const cases = [
    [null, "pending", "connecting"],
    [null, "ok", "connecting"],
    [null, "failed", "solo"],
    [view({ mode: "connecting" }), "failed", "connecting"],
    [view({ mode: "connecting", role: "follower" }), "ok", "team"],
    [view({ mode: "connecting", orders: [order("o1")] }), "ok", "team"],
    [view({ mode: "solo" }), "ok", "solo"],
    [view({ mode: "team" }), "failed", "team"],
  ];
  for (const [v, start, want] of cases) assert.equal(t.pageMode(v, start), want, JSON.stringify([v && v.mode, v && v.role, start]));
});

test("role chip table", () => {
  const cases = [
    ["connecting", null, ["wait", "loader", "팀 연결 중…", "플랫폼에서 팀 정보를 받아오고 있어요."]],
    ["team", view({ mode: "connecting", role: "leader" }), ["wait", "loader", "팀 연결 중…", "플랫폼에서 팀 정보를 받아오고 있어요."]],
    ["solo", view({ mode: "solo", error: "HTTP 401: x" }), ["off", "user", "혼자 작업", "팀 기능을 쓰려면 홈 탭에서 Vornix에 로그인해 주세요."]],
    ["solo", view({ mode: "solo" }), null],
    [
      "team",
      view({ role: "leader", takeoverPending: "u2" }),
      ["leader", "laptop", "리더 · 내 노트북 · 전환 대기", "꽃팀: 팀원이 리더 전환을 기다려요: 지금 작업이 끝나면 그 노트북이 리더가 돼요."],
    ],
    [
      "team",
      view({ role: "leader", team: null }),
      ["leader", "laptop", "리더 · 내 노트북", "팀원들의 요청을 이 노트북의 AI가 차례대로 실행하고, 끝날 때마다 바뀐 코드를 팀원들에게 보내요. 앱을 켜 두세요."],
    ],
    [
      "team",
      view({ role: "follower", takeoverPending: "u1" }),
      [
        "wait",
        "loader",
        "리더 전환 대기 · 현재 작업이 끝나면",
        '꽃팀: 리더의 AI가 지금 작업을 끝내면 이 노트북이 리더가 돼요. 기다리지 않으려면 "지금 바로"를 누르세요 (그 작업은 다시 큐로 가요).',
      ],
    ],
    [
      "team",
      view({ role: "follower", takeoverPending: "u3", holder: { userId: "u2", name: "서연" } }),
      ["follower", "users", "팔로워 · 리더: 서연", "꽃팀: 요청은 리더의 노트북에서 실행되고, 바뀐 코드가 이 폴더로 자동으로 와요."],
    ],
    ["team", view({ role: "follower", holder: { userId: "u2", name: "" } }), ["follower", "users", "팔로워 · 리더: 팀원", "꽃팀: 요청은 리더의 노트북에서 실행되고, 바뀐 코드가 이 폴더로 자동으로 와요."]],
    ["team", view({ error: "HTTP 500: down" }), ["wait", "loader", "연결 끊김 · 다시 시도 중", "꽃팀: HTTP 500: down"]],
    ["team", view(), ["pending", "users", "리더 정하는 중…", "꽃팀: 이 활동을 맡을 노트북을 정하고 있어요."]],
  ];
  for (const [mode, v, want] of cases) {
    const chip = t.roleChip(mode, v);
    assert.deepEqual(chip && [chip.cls, chip.icon, chip.text, chip.title], want, JSON.stringify([mode, v && v.role]));
  }
  // A pending takeover of someone else is not this laptop's.
  assert.equal(t.takeoverPending(view({ takeoverPending: "u2" })), false);
  assert.equal(t.takeoverPending(view({ me: null, takeoverPending: "u1" })), false);
  assert.deepEqual(
    [t.takeoverLabel(true, true), t.takeoverLabel(false, true), t.takeoverLabel(false, false)],
    ["리더 전환 중…", "지금 바로", "리더 바꾸기"],
  );
});

test("sync chip table", () => {
  const now = Date.parse("2025-03-01T07:20:00Z");
  const head = "abcdef0123456789abcdef0123456789abcdef01";
  const at = "2025-03-01T07:19:00.000Z";
  const asOf = `${clock(at)} 기준`;
  const fiveAgo = "2025-03-01T07:15:00.000Z";
  const cases = [
    [{ status: "syncing", message: null }, ["syncing", "refresh", "동기화 중…", ""]],
    [{ status: "synced", head, at }, ["synced", "check", "동기화됨 · abcdef0", `${head}\n${asOf}`]],
    [{ status: "synced", head: null, at: null }, ["synced", "check", "동기화됨", ""]],
    [
      { status: "synced", head, at, backupAt: fiveAgo, message: "팀과 공유되지 않는 파일 (50 MB 초과): big.bin" },
      [
        "synced notice",
        "circle-alert",
        "동기화됨 · abcdef0 · 내 수정 백업됨 · 제외된 파일",
        `${clock(fiveAgo)}에 직접 고친 내용을 팀 코드로 덮어썼어요 — 내 변경 백업에서 꺼낼 수 있어요\n팀과 공유되지 않는 파일 (50 MB 초과): big.bin\n${head}\n${asOf}`,
      ],
    ],
    [{ status: "synced", head, at: null, backupAt: "2025-03-01T07:09:00.000Z" }, ["synced", "check", "동기화됨 · abcdef0", head]],
    [{ status: "error", message: "push: HTTP 401", at }, ["error", "circle-alert", "동기화 오류", `팀 기능을 쓰려면 홈 탭에서 Vornix에 로그인해 주세요.\n${asOf}`]],
    [{ status: "idle", head, at }, ["idle", "git-commit", "abcdef0", `${head}\n${asOf}`]],
    [{ status: "idle", head: null }, null],
  ];
  for (const [sync, want] of cases) {
    const chip = t.syncChip(sync, now);
    assert.deepEqual(chip && [chip.cls, chip.icon, chip.text, chip.title], want, JSON.stringify(sync));
  }
});

test("team error line and the wait chip", () => {
  assert.equal(t.teamErrorLine("solo", "x", view({ error: "y" })), null);
  assert.deepEqual(t.teamErrorLine("team", null, view({ error: "HTTP 401: x" })), { text: "팀 기능을 쓰려면 홈 탭에서 Vornix에 로그인해 주세요.", title: "HTTP 401: x" });
  assert.deepEqual(t.teamErrorLine("team", "보내지 못했어요", view({ error: "y" })), { text: "보내지 못했어요", title: "보내지 못했어요" });
  assert.equal(t.teamErrorLine("team", null, view()), null);
  const cases = [
    ["team", view({ ai: { active: 1, queued: 3, maxConcurrent: 2 } }), 5, "AI 대기 3건"],
    ["team", view({ ai: { active: 1, queued: 0, maxConcurrent: 2 } }), 5, null],
    ["team", view(), null, null],
    ["solo", null, 2, "AI 대기 중 · 앞에 2건"],
    ["solo", null, 0, "AI 대기 중"],
    ["connecting", null, null, null],
  ];
  for (const [mode, v, waiting, want] of cases) assert.equal(t.waitChipText(mode, v, waiting), want, JSON.stringify([mode, waiting]));
});

test("queue positions, status chips and actions", () => {
  const orders = [order("o1"), order("o2", { status: "done" }), order("o3"), order("o4", { authorId: "u1" })];
  const positions = t.queuePositions(orders);
  assert.deepEqual([...positions], [["o1", 0], ["o3", 1], ["o4", 2]]);

  const created = clock("2025-03-01T07:08:09.045Z");
  const started = "2025-03-01T07:10:00.000Z";
  const running = (more) => order("r", { status: "running", startedAt: started, ...more });
  const ctx = (more = {}) => ({ view: view({ role: "follower" }), position: -1, run: null, ...more });
  const cases = [
    [order("q"), ctx({ position: 0 }), ["order-status queued", "clock", "대기 · 다음 차례"]],
    [order("q"), ctx({ position: 1 }), ["order-status queued", "clock", "대기 · 2번째"]],
    [order("q"), ctx({ position: 2 }), ["order-status queued", "clock", "대기 · 3번째"]],
    [running({ revertOf: "o1" }), ctx(), ["order-status running", "loader", "되돌리는 중"]],
    [running(), ctx({ view: view({ runningOrderId: "r" }) }), ["order-status running", "loader", "진행 중"]],
    [running(), ctx({ view: view({ runningOrderId: "r" }), run: { over: false } }), ["order-status running", "loader", "진행 중"]],
    [running(), ctx({ view: view({ runningOrderId: "r" }), run: { over: true } }), ["order-status running", "loader", "진행 중 · 팀에 보내는 중"]],
    [running({ mode: "plan" }), ctx(), ["order-status running", "loader", "진행 중 · 요청한 사람의 노트북에서"]],
    [running({ cancelRequested: true }), ctx(), ["order-status running", "loader", "진행 중 · 리더의 노트북에서 실시간 작업 중 · 취소 중"]],
    [order("d", { status: "done" }), ctx(), ["order-status done", "check", "완료"]],
    [order("f", { status: "failed" }), ctx(), ["order-status failed", "circle-alert", "실패"]],
    [order("c", { mode: "off", status: "running" }), ctx(), ["order-status chat", "message-circle", `대화 · ${created}`]],
    [order("c", { mode: "off", createdAt: "" }), ctx(), ["order-status chat", "message-circle", "대화"]],
  ];
  for (const [o, c, want] of cases) {
    const chip = t.statusChip(o, c);
    assert.deepEqual([chip.cls, chip.icon, chip.text], want, JSON.stringify([o.status, o.mode, c.position]));
  }
  const finished = "2025-03-01T07:12:00.000Z";
  assert.equal(t.statusChip(order("d", { status: "done", startedAt: started, finishedAt: finished }), ctx()).title, `요청 ${created} · 시작 ${clock(started)} · 끝 ${clock(finished)}`);
  assert.equal(t.statusChip(order("c", { mode: "off" }), ctx()).title, `대화 ${created}`);
  assert.equal(t.statusChip(order("c", { mode: "off", createdAt: "" }), ctx()).title, "팀 대화");

  const leader = view({ role: "leader" });
  const follower = view({ role: "follower" });
  const actions = [
    [order("q", { authorId: "u1" }), follower, "withdraw", "아직 시작 전인 요청을 거둬요"],
    [order("q"), leader, "cancel", "이 요청을 큐에서 빼요"],
    [order("q"), follower, null],
    [running(), leader, "stop", "실행 중인 이 요청을 멈춰요 (지금까지 바뀐 것은 팀에 가지 않아요)"],
    [running({ authorId: "u1" }), follower, "stop", "실행 중인 이 요청을 멈춰요 (지금까지 바뀐 것은 팀에 가지 않아요)"],
    [running(), follower, null],
    [running({ mode: "off" }), leader, null],
    [running({ cancelRequested: true }), leader, null],
    [order("d", { status: "done", authorId: "u1" }), leader, null],
  ];
  for (const [o, v, kind, title] of actions) {
    const a = t.orderAction(o, { view: v });
    assert.deepEqual(a && [a.kind, a.title], kind ? [kind, title] : null, JSON.stringify([o.status, o.authorId, v.role]));
  }
  // Never mine without a logged-in user.
  assert.equal(t.isMine(order("q", { authorId: "" }), view({ me: null })), false);
});

test("revertable order", () => {
  const done = (id, more) => order(id, { status: "done", commitSha: `sha-${id}`, ...more });
  const cases = [
    [[done("a"), done("b"), order("c", { status: "failed" })], "b"],
    [[done("a"), done("b", { commitSha: null })], "a"],
    [[done("a"), done("b", { revertOf: "a" })], null],
    [[done("a"), order("q", { mode: "build" })], null],
    [[done("a"), order("r", { mode: "build", status: "running" })], null],
    [[done("a"), order("q", { mode: "plan" }), order("c", { mode: "off", status: "running" })], "a"],
    [[], null],
  ];
  for (const [orders, want] of cases) assert.equal(t.revertableOrder(orders)?.id ?? null, want, orders.map((o) => o.id).join(","));
});

test("run ids the state names: only order runs, only while not over", () => {
  const base = 1073741824;
  const runs = new Map([["r", { over: true }]]);
  const of = (id) => runs.get(id) || null;
  const cases = [
    [view({ runningOrderId: "x", agentRequestId: base }), base, base],
    [view({ runningOrderId: "x", agentRequestId: base + 7 }), base + 7, base + 7],
    [view({ runningOrderId: "r", agentRequestId: base }), base, null],
    [view({ runningOrderId: null, agentRequestId: base }), null, null],
    [view({ runningOrderId: "x", agentRequestId: null }), null, null],
    // A chat card's id can never be taken for an order's run.
    [view({ runningOrderId: "x", agentRequestId: base - 1 }), null, null],
    [view({ runningOrderId: "x", agentRequestId: 5 }), null, null],
  ];
  for (const [v, named, live] of cases) {
    assert.equal(t.namedRunId(v), named, JSON.stringify([v.runningOrderId, v.agentRequestId]));
    assert.equal(t.liveRunId(v, of), live, JSON.stringify([v.runningOrderId, v.agentRequestId]));
  }
});

test("row signature changes exactly with what the row shows", () => {
  const o = order("o1", { status: "done", steps: [{ role: "tool" }] });
  const ctx = { view: view({ role: "follower" }), position: -1, run: null, loaded: null, revertable: false };
  const sig = t.rowSignature(o, ctx);
  assert.equal(t.rowSignature({ ...o }, { ...ctx, view: view({ role: "follower", ai: { queued: 9 } }) }), sig, "unrelated view members");
  const changes = [
    [{ ...o, result: "r" }, ctx],
    [{ ...o, commitSha: "c" }, ctx],
    [{ ...o, cancelRequested: true }, ctx],
    [{ ...o, steps: [{ role: "tool" }, { role: "notice" }] }, ctx],
    [o, { ...ctx, loaded: [] }],
    [o, { ...ctx, revertable: true }],
    [o, { ...ctx, view: view({ role: "leader" }) }],
    [o, { ...ctx, view: view({ role: "follower", me: { userId: "u2", name: "서연" } }) }],
    [o, { ...ctx, run: { requestId: 1073741824, over: false } }],
  ];
  for (const [oo, c] of changes) assert.notEqual(t.rowSignature(oo, c), sig, JSON.stringify(oo) + JSON.stringify(c.loaded));
  // While running, the steps themselves are in the signature.
  const r = order("o2", { status: "running", steps: [{ role: "notice", content: "a" }] });
  assert.notEqual(t.rowSignature(r, ctx), t.rowSignature({ ...r, steps: [{ role: "notice", content: "b" }] }, ctx));
});

test("steps section plan", () => {
  const assistant = { role: "assistant", content: "끝", running: false };
  const tool = { role: "tool", name: "write_file", args: "{}", callId: "c", content: "", running: false, ok: true, output: "" };
  const run = { entries: [tool], over: false };
  const cases = [
    // [order, run, loaded] -> [show, canLoad, live, entries, toolCount, emptyLoaded]
    [order("a", { status: "done" }), null, null, [true, true, false, 0, 0, false]],
    [order("a", { status: "done" }), null, [], [true, false, false, 0, 0, true]],
    [order("a", { status: "done", revertOf: "x" }), null, null, [false, false, false, 0, 0, false]],
    [order("a", { status: "done", mode: "off" }), null, null, [false, false, false, 0, 0, false]],
    [order("a", { status: "done", result: "끝", steps: [assistant] }), null, null, [false, false, false, 1, 0, false]],
    [order("a", { status: "done", result: null, steps: [assistant] }), null, null, [true, false, false, 1, 0, false]],
    [order("a", { status: "failed", steps: [tool, assistant] }), null, null, [true, false, false, 2, 1, false]],
    [order("a", { status: "running" }), { entries: [], over: false }, null, [true, false, true, 0, 0, false]],
    [order("a", { status: "running", mode: "off" }), run, null, [false, false, true, 1, 1, false]],
    [order("a", { status: "done" }), run, null, [true, false, false, 1, 1, false]],
    [order("a", { status: "queued" }), null, null, [false, false, false, 0, 0, false]],
  ];
  for (const [o, r, loaded, want] of cases) {
    const p = t.stepsPlan(o, r, loaded);
    assert.deepEqual([p.show, p.canLoad, p.live, p.entries.length, p.toolCount, p.emptyLoaded], want, JSON.stringify([o.status, o.mode, o.steps.length, !!r, loaded]));
  }
  assert.equal(t.stepsSummary(0), "작업 과정 보기");
  assert.equal(t.stepsSummary(3), "작업 과정 보기 · 도구 3번");
});

test("order texts", () => {
  assert.equal(t.failedText(order("f", { result: "Stopped" })), "리더가 이 요청을 멈췄어요.");
  assert.equal(t.failedText(order("f", { result: "빌드 실패" })), "빌드 실패");
  assert.equal(t.failedText(order("f", { result: null })), "이 요청을 끝내지 못했어요.");
  assert.equal(t.orderSendErrorText("HTTP 429: 요청이 너무 많아요"), "요청이 너무 많아요");
  assert.equal(t.orderSendErrorText("HTTP 500: boom"), "요청을 보내지 못했어요: HTTP 500: boom");
  assert.equal(t.waitNoticeText(2), "AI 대기 중 · 앞에 2건");
  assert.equal(t.waitNoticeText(0), "AI 대기 중");
  assert.equal(
    t.questionNoticeText({ question: "색은?", options: [{ label: "빨강" }, { label: "파랑" }, {}] }),
    "AI가 묻습니다: 색은? (빨강 / 파랑) — 새 요청으로 답해 주세요.",
  );
  assert.equal(t.questionNoticeText({ question: "이름은?", options: [] }), "AI가 묻습니다: 이름은? — 새 요청으로 답해 주세요.");
  assert.match(t.emptyOrdersText("leader"), /이 노트북의 AI가 차례대로/);
  assert.match(t.emptyOrdersText("follower"), /리더의 노트북에서 AI가 차례대로/);
});
