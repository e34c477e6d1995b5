// The team's order list in chromium against the fake bridge: rows, actions, the two-click cancel,
// the leader's live run with its stop, steps, results, sending, and hostile texts.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { pageSession } from "./harness/page.js";
import { agent, order, send, teamPage, teamState, teamView } from "./harness/chat-page.js";

let s;
before(async () => {
  s = await pageSession();
});
after(() => s && s.close());

const RUN = 1073741824;
const row = (p, id) => p.page.locator(`#chat-log .order[data-order-id="${id}"]`);
const chipText = (p, id) => row(p, id).locator(".order-status .order-status-text").textContent();
const action = (p, id) => row(p, id).locator(".order-action");
const clockIn = (p, stamp) => p.page.evaluate((t) => new Intl.DateTimeFormat("ko-KR", { hour: "2-digit", minute: "2-digit" }).format(new Date(t)), stamp);
const leader = (more) => teamView({ role: "leader", holder: { userId: "u1", name: "민준" }, ...more });

describe("rows and actions", () => {
  test("queue places, withdraw of my own, the leader's cancel, and a team chat order", async () => {
    const chat = order("c1", { mode: "off", status: "running", authorId: "u1", text: "점심 뭐 먹지?" });
    const orders = [order("o1"), order("o2", { authorId: "u1" }), order("o3"), chat];
    const p = await teamPage(s, leader({ orders }), { replies: { team_withdraw: { value: null }, team_cancel: { value: true } } });
    assert.deepEqual(
      await Promise.all(["o1", "o2", "o3"].map((id) => chipText(p, id))),
      ["대기 · 다음 차례", "대기 · 2번째", "대기 · 3번째"],
    );
    assert.equal(await row(p, "o1").locator(".msg-author").textContent(), "서연");
    assert.equal(await row(p, "o2").locator(".msg-author").count(), 0);
    assert.match(await row(p, "o2").locator(".msg-row").getAttribute("class"), /\buser\b/);
    assert.equal(await action(p, "o2").getAttribute("title"), "아직 시작 전인 요청을 거둬요");
    assert.equal(await action(p, "o1").getAttribute("title"), "이 요청을 큐에서 빼요");
    assert.equal(await action(p, "o1").textContent(), "취소");

    // The chat order: badge, chip with its clock time, no steps, no cancel while it runs.
    const at = await clockIn(p, chat.createdAt);
    assert.equal(await row(p, "c1").locator(".msg-mode").textContent(), "대화");
    assert.equal(await chipText(p, "c1"), `대화 · ${at}`);
    assert.equal(await row(p, "c1").locator(".order-status").getAttribute("title"), `대화 ${at}`);
    assert.equal(await row(p, "c1").locator(".order-live, .order-steps, .order-action").count(), 0);

    await action(p, "o2").click();
    await p.waitForCall("team_withdraw");
    assert.deepEqual(await p.callsTo("team_withdraw"), [{ projectId: "p1", activityId: "a1", orderId: "o2" }]);
    await p.page.waitForFunction(() => !document.querySelector('.order[data-order-id="o2"]'));
    assert.equal(await chipText(p, "o3"), "대기 · 2번째");
    await action(p, "o1").click();
    await p.page.waitForFunction(() => !document.querySelector('.order[data-order-id="o1"]'));
    assert.deepEqual(await p.callsTo("team_cancel"), [{ projectId: "p1", activityId: "a1", orderId: "o1" }]);
    assert.deepEqual((await p.logged()).filter((m) => m.startsWith("order-")), ["order-withdrawn o2", "order-cancel o1 deleted"]);
    assert.equal(await chipText(p, "o3"), "대기 · 다음 차례");

    // A failed cancel is the team error; the row stays.
    await p.script("team_cancel", { error: "HTTP 500: boom" });
    await action(p, "o3").click();
    await p.page.waitForFunction(() => !document.getElementById("team-error").hidden);
    assert.equal(await p.text("#team-error"), "요청을 취소하지 못했어요: HTTP 500: boom");
    assert.equal(await row(p, "o3").count(), 1);
    assert.deepEqual(p.errors, []);
    await p.close();
  });

  test("two-click cancel: armed for 3000 ms, plain again at 3050 ms, armed across a rebuild, asked on the second click", async () => {
    const running = order("r1", { status: "running", startedAt: "2025-03-01T08:59:00.000Z" });
    const view = (more = {}) => leader({ orders: [{ ...running, ...more }], runningOrderId: "r1", agentRequestId: RUN });
    const p = await teamPage(s, view(), { clock: true, replies: { team_cancel: { hold: true } } });
    const b = action(p, "r1");
    assert.equal(await b.getAttribute("title"), "실행 중인 이 요청을 멈춰요 (지금까지 바뀐 것은 팀에 가지 않아요)");
    await b.click();
    assert.equal(await b.textContent(), "정말 멈출까요?");
    assert.match(await b.getAttribute("class"), /\barmed\b/);
    await p.clock.runFor(3049);
    assert.equal(await b.textContent(), "정말 멈출까요?");
    await p.clock.runFor(1);
    assert.equal(await b.textContent(), "취소");
    assert.doesNotMatch(await b.getAttribute("class"), /\barmed\b/);
    assert.equal((await p.callsTo("team_cancel")).length, 0);

    // Armed again, then the row is rebuilt by a state: the new button is armed and disarms on time.
    await b.click();
    await p.clock.runFor(1000);
    const old = await b.elementHandle();
    await teamState(p, view({ startedAt: "2025-03-01T08:59:30.000Z" }));
    assert.equal(await old.evaluate((n) => n.isConnected), false);
    assert.equal(await b.textContent(), "정말 멈출까요?");
    await p.clock.runFor(2049);
    assert.equal(await b.textContent(), "정말 멈출까요?");
    await p.clock.runFor(1);
    assert.equal(await b.textContent(), "취소");

    // Two clicks within the time ask for the cancel; "asked" marks the row at once.
    await b.click();
    await p.clock.runFor(2000);
    await b.click();
    await p.resolveHeld("team_cancel", false);
    await p.settle();
    assert.deepEqual(await p.callsTo("team_cancel"), [{ projectId: "p1", activityId: "a1", orderId: "r1" }]);
    assert.equal(await chipText(p, "r1"), "진행 중 · 취소 중");
    assert.equal(await action(p, "r1").count(), 0);
    assert.ok((await p.logged()).includes("order-cancel r1 asked"));
    assert.deepEqual(p.errors, []);
    await p.close();
  });
});

describe("the leader's live run", () => {
  test("events before the state are replayed in order; stop reaches only the order's run; the end", async () => {
    const p = await teamPage(s, leader());
    // Events of the order's run arrive before any state names it.
    await agent(p, RUN, "text", { text: "hello.txt를 " });
    await agent(p, RUN, "text", { text: "만들게요" });
    await agent(p, RUN, "tool", { callId: "c1", name: "write_file", args: '{"path":"hello.txt","content":"hi"}' });
    await agent(p, RUN, "wait", { queued: 1, waitedMs: 5 });
    const running = order("r1", { status: "running", text: "hello.txt를 만들어 줘" });
    await teamState(p, leader({ orders: [running], runningOrderId: "r1", agentRequestId: RUN }));
    const live = row(p, "r1").locator(".order-live");
    await p.page.waitForFunction(() => document.querySelector(".order-live .assistant .bubble")?.textContent.includes("만들게요"));
    assert.equal((await live.locator(".assistant").textContent()).trim(), "AIhello.txt를 만들게요");
    assert.match(await live.locator(".tool").textContent(), /Write hello\.txt/);
    assert.equal(await live.locator(".notice").textContent(), "AI 대기 중 · 앞에 1건");
    assert.equal(await chipText(p, "r1"), "진행 중");

    // Live events land in the row; the wait notice goes with the next event.
    await agent(p, RUN, "tool-result", { callId: "c1", ok: true, output: "wrote hello.txt" });
    assert.equal(await live.locator(".notice").count(), 0);
    assert.match(await live.locator(".tool").getAttribute("class"), /\bok\b/);
    await agent(p, RUN, "question", { question: "색은?", options: [{ label: "빨강" }, { label: "파랑" }] });
    assert.equal(await live.locator(".notice").textContent(), "AI가 묻습니다: 색은? (빨강 / 파랑) — 새 요청으로 답해 주세요.");

    // A run id below the order range is never taken for an order: its events stay waiting.
    await agent(p, 7, "text", { text: "chat" });
    await teamState(p, leader({ orders: [{ ...running, id: "r0" }], runningOrderId: "r0", agentRequestId: 7 }));
    assert.equal(await p.page.evaluate(() => __page.chat.takeKeptEvents(7).length), 1);
    assert.equal(await p.text("#chat-send"), "Send");
    await teamState(p, leader({ orders: [running], runningOrderId: "r1", agentRequestId: RUN }));

    // Enter on an empty input stops the live run; with text it sends an order instead.
    assert.equal(await p.text("#chat-send"), "Stop");
    await p.screenshot("order-live.png");
    await p.page.press("#chat-text", "Enter");
    await p.waitForCall("agent_cancel");
    assert.deepEqual(await p.callsTo("agent_cancel"), [{ id: RUN }]);
    await p.page.fill("#chat-text", "x");
    assert.equal(await p.text("#chat-send"), "Send");
    await p.page.fill("#chat-text", "");

    await agent(p, RUN, "done");
    await p.waitForCall("dev_deps", 1);
    assert.equal(await chipText(p, "r1"), "진행 중 · 팀에 보내는 중");
    assert.equal(await p.text("#chat-send"), "Send");
    // Later events of that id are no longer the run's.
    await agent(p, RUN, "notice", { text: "late" });
    assert.equal(await p.page.locator(".order-live .notice", { hasText: "late" }).count(), 0);

    // Finished: the run's entries fold into the steps section; the result and commit follow.
    const done = { ...running, status: "done", result: "hello.txt를 만들었어요", commitSha: "0123456789abcdef0123456789abcdef01234567" };
    await teamState(p, leader({ orders: [done] }));
    assert.equal(await chipText(p, "r1"), "완료");
    assert.equal(await row(p, "r1").locator(".order-steps > summary").textContent(), "작업 과정 보기 · 도구 1번");
    assert.equal((await row(p, "r1").locator(".order-result").textContent()).trim(), "AIhello.txt를 만들었어요");
    assert.equal(await row(p, "r1").locator(".order-commit").textContent(), "0123456");
    assert.equal(await row(p, "r1").locator(".order-commit").getAttribute("title"), `커밋 ${done.commitSha}`);
    assert.deepEqual(p.errors, []);
    await p.close();
  });

  test("events of nine unknown run ids leave the last eight waiting", async () => {
    const p = await teamPage(s, leader());
    for (let i = 1; i <= 9; i++) await agent(p, RUN + i, "text", { text: `t${i}` });
    const left = await p.page.evaluate((base) => Array.from({ length: 9 }, (_, i) => __page.chat.takeKeptEvents(base + i + 1).length), RUN);
    assert.deepEqual(left, [0, 1, 1, 1, 1, 1, 1, 1, 1]);
    assert.deepEqual(p.errors, []);
    await p.close();
  });
});

describe("finished orders", () => {
  test("results, the one revertable order, a stopped order, and steps loaded once", async () => {
    const sha = (c) => c.repeat(40);
    const orders = [
      order("d1", { status: "done", result: "첫 결과", commitSha: sha("1") }),
      order("d2", { status: "done", result: "**두 번째**", commitSha: sha("2"), steps: [{ role: "assistant", content: "**두 번째**", running: false }] }),
      order("f1", { status: "failed", result: "Stopped", mode: "plan" }),
      order("f2", { status: "failed", result: null, steps: [{ role: "tool", name: "run_command", args: '{"command":"npm test"}', callId: "c", content: "", running: false, ok: false, output: "1 failed" }] }),
    ];
    const revert = order("v1", { authorId: "u1", text: "되돌리기", revertOf: "d2" });
    const view = teamView({ role: "follower", holder: { userId: "u2", name: "서연" }, orders, sync: { status: "synced", head: sha("2") } });
    const p = await teamPage(s, view, { replies: { team_order_steps: { hold: true }, team_revert: { value: revert } } });
    // d1 offers its steps to load; d2's only step is its result, so it has no section.
    assert.equal(await row(p, "d1").locator(".order-steps > summary").textContent(), "작업 과정 보기");
    assert.equal(await row(p, "d2").locator(".order-steps").count(), 0);
    assert.equal(await row(p, "d2").locator(".order-result strong").textContent(), "두 번째");
    assert.equal(await row(p, "d1").locator(".order-revert").count(), 0);
    assert.equal(await row(p, "d2").locator(".order-revert").textContent(), "되돌리기");
    assert.equal(await row(p, "f1").locator(".chat-row.error").textContent(), "리더가 이 요청을 멈췄어요.");
    assert.equal(await row(p, "f1").locator(".msg-mode").textContent(), "Plan");
    assert.equal(await row(p, "f2").locator(".chat-row.error").textContent(), "이 요청을 끝내지 못했어요.");
    assert.equal(await row(p, "f2").locator(".order-steps > summary").textContent(), "작업 과정 보기 · 도구 1번");
    await row(p, "f2").locator(".order-steps > summary").click();
    await p.screenshot("order-list.png");

    await row(p, "d1").locator(".order-steps > summary").click();
    await p.resolveHeld("team_order_steps", []);
    await p.page.waitForFunction(() => document.querySelector('[data-order-id="d1"] .order-live .notice'));
    assert.equal(await row(p, "d1").locator(".order-live .notice").textContent(), "기록된 작업 과정이 없어요.");
    assert.equal(await row(p, "d1").locator(".order-steps").evaluate((d) => d.open), true);
    await row(p, "d1").locator(".order-steps > summary").click();
    await row(p, "d1").locator(".order-steps > summary").click();
    await p.settle();
    assert.deepEqual(await p.callsTo("team_order_steps"), [{ projectId: "p1", activityId: "a1", orderId: "d1" }]);

    // A failed load is one error entry in the section.
    await row(p, "f1").locator(".order-steps > summary").click();
    await p.rejectHeld("team_order_steps", "HTTP 404: gone");
    await p.page.waitForFunction(() => document.querySelector('[data-order-id="f1"] .order-live .error'));
    assert.equal(await row(p, "f1").locator(".order-live .error").textContent(), "작업 과정을 불러오지 못했어요: HTTP 404: gone");

    await row(p, "d2").locator(".order-revert").click();
    await p.waitForCall("team_revert");
    assert.deepEqual(await p.callsTo("team_revert"), [{ projectId: "p1", activityId: "a1", orderId: "d2" }]);
    await p.page.waitForFunction(() => document.querySelector('[data-order-id="v1"]'));
    assert.ok((await p.logged()).includes("order-revert d2 → v1"));
    // A queued build order (the revert) leaves nothing to revert.
    assert.equal(await p.page.locator(".order-revert").count(), 0);
    assert.match(await row(p, "v1").locator(".msg").getAttribute("class"), /\bundo\b/);
    assert.deepEqual(p.errors, []);
    await p.close();
  });
});

describe("sending and hostile texts", () => {
  test("a 429 shows its message alone and gives the text back; a sent order shows before the next state", async () => {
    const p = await teamPage(s, teamView({ role: "follower" }), { replies: { team_order: { error: "HTTP 429: 요청이 너무 많아요. 잠시 후에 다시 보내 주세요." } } });
    assert.equal(
      await p.text("#chat-log .chat-empty"),
      "아직 팀의 요청이 없어요. 만들고 싶은 것을 말하면 리더의 노트북에서 AI가 차례대로 작업하고, 바뀐 코드가 이 폴더로 와요.",
    );
    await send(p, "버튼을 파랗게");
    await p.page.waitForFunction(() => !document.getElementById("team-error").hidden);
    assert.equal(await p.text("#team-error"), "요청이 너무 많아요. 잠시 후에 다시 보내 주세요.");
    assert.equal(await p.page.inputValue("#chat-text"), "버튼을 파랗게");
    assert.deepEqual(await p.callsTo("team_order"), [{ projectId: "p1", activityId: "a1", text: "버튼을 파랗게", mode: "build" }]);

    await p.script("team_order", { value: order("n1", { authorId: "u1", text: "버튼을 파랗게" }) });
    await p.page.press("#chat-text", "Enter");
    await p.page.waitForFunction(() => document.querySelector('[data-order-id="n1"]'));
    assert.equal(await p.visible("#team-error"), false);
    assert.equal(await chipText(p, "n1"), "대기 · 다음 차례");
    assert.equal(await p.page.inputValue("#chat-text"), "");
    assert.deepEqual(p.errors, []);
    await p.close();
  });

  test("hostile order text, author, result, steps and live output run nothing", async () => {
    const img = (n) => `<img src=x onerror="window.__pwned=${n}">`;
    const orders = [
      order("h1", { text: img(1), authorName: "<script>window.__pwned=2</script>", status: "done", commitSha: "f".repeat(40), result: `${img(3)} [click](javascript:window.__pwned=4) <script>window.__pwned=5</script>` }),
      order("h2", {
        status: "failed",
        result: img(6),
        steps: [
          { role: "tool", name: "run_command", args: `{"command":"${img(7).replaceAll('"', '\\"')}"}`, callId: "c", content: "", running: false, ok: true, output: img(8) },
          { role: "assistant", content: `<iframe src="javascript:window.__pwned=9"></iframe>${img(10)}`, running: false },
          { role: "notice", content: img(11) },
          { role: "question", content: img(16) },
          "not a step",
        ],
      }),
      order("h3", { status: "running" }),
    ];
    const p = await teamPage(s, leader({ orders, runningOrderId: "h3", agentRequestId: RUN + 3 }));
    await agent(p, RUN + 3, "text", { text: `${img(12)} [x](javascript:window.__pwned=13)` });
    await agent(p, RUN + 3, "tool", { callId: "t", name: "write_file", args: `{"path":"${img(14).replaceAll('"', '\\"')}"}` });
    await agent(p, RUN + 3, "tool-result", { callId: "t", ok: false, output: img(15) });
    await row(p, "h2").locator(".order-steps > summary").click();
    await p.page.locator("#chat-log details.tool").evaluateAll((ds) => ds.forEach((d) => (d.open = true)));
    await p.page.waitForFunction(() => document.querySelector('[data-order-id="h3"] .order-live .assistant .bubble')?.textContent.includes("x"));
    for (const link of await p.page.locator("#chat-log a").all()) await link.click();
    await p.settle();

    assert.equal(await row(p, "h1").locator(".msg").textContent(), img(1));
    assert.equal(await row(p, "h1").locator(".msg-author").textContent(), "<script>window.__pwned=2</script>");
    assert.equal(await row(p, "h2").locator(".chat-row.error").textContent(), img(6));
    assert.equal(await p.page.locator("#chat-log img, #chat-log script, #chat-log iframe").count(), 0);
    assert.equal(await p.page.locator('#chat-log [href^="javascript"], #chat-log [src^="javascript"]').count(), 0);
    assert.equal(await p.page.evaluate(() => window.__pwned), undefined);
    for (const { url } of await p.callsTo("open_link")) assert.doesNotMatch(url, /^javascript:/i);
    assert.deepEqual(p.errors, []);
    await p.close();
  });
});
