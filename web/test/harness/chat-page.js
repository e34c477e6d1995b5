// Shared steps of the chat card's page tests: a page with the workspace a1 open, sending, and
// firing "agent" events.
import { PROJECT } from "./fixtures.js";

export const RUNTIME = { manifest: { id: "r", target: "x", python: "3.11.2", uv: "0.4.0", node: "24.1.0" }, os: "linux", shell: "busybox sh", unpack_seconds: 0 };
export const INFO = { key: "a1", projectId: "p1", dir: "/w/p1/a1", projectName: "우리 반 정원", activityName: "꽃 지도", runtime: RUNTIME };

// A team state of an activity that works alone: the chat card's own tests run in solo mode.
export const SOLO_VIEW = {
  activityId: "a1",
  mode: "solo",
  role: null,
  holder: null,
  me: null,
  team: null,
  orders: [],
  runningOrderId: null,
  agentRequestId: null,
  sync: { status: "idle", head: null, message: null, at: null, backupAt: null },
  error: null,
  board: null,
  takeoverPending: null,
  ai: null,
};

// A page with the workspace a1 open. storage: local storage to set before it opens.
export async function chatPage(s, { replies = {}, clock = false, storage = {} } = {}) {
  const p = await s.open({
    clock,
    replies: { runtime_prepare: { value: RUNTIME }, workspace_open: { value: INFO }, agent_send: { value: "started" }, team_state: { value: SOLO_VIEW }, ...replies },
  });
  await p.page.evaluate((st) => Object.entries(st).forEach(([k, v]) => localStorage.setItem(k, v)), storage);
  await p.emit("project-opened", PROJECT);
  await p.page.waitForFunction(() => !document.getElementById("workspace-open").hidden);
  await p.waitForCall("agent_history");
  await p.settle();
  return p;
}

export async function send(p, text) {
  await p.page.fill("#chat-text", text);
  await p.page.press("#chat-text", "Enter");
  await p.settle();
}

// Sends a message and answers the run id it started.
export async function startRun(p, text = "꽃 목록 만들어 줘") {
  const before = (await p.callsTo("agent_send")).length;
  await send(p, text);
  await p.waitForCall("agent_send", before + 1);
  return (await p.callsTo("agent_send"))[before].id;
}

export const agent = (p, id, kind, more = {}) => p.emit("agent", { id, kind, ...more });

// The log as "role: text" lines.
export function rows(p) {
  return p.page.evaluate(() =>
    [...document.querySelectorAll("#chat-log > :not(.chat-block), #chat-log > .chat-block > *")].map((r) => {
      const role = ["user", "assistant", "tool", "thinking", "question", "notice", "error", "chat-empty"].find((c) => r.classList.contains(c));
      return `${role}: ${r.textContent.trim()}`;
    }),
  );
}


// A team state of a1: SOLO_VIEW's members with a team, the user "민준" (u1) and the given changes.
export function teamView(more = {}) {
  return {
    ...SOLO_VIEW,
    mode: "team",
    me: { userId: "u1", name: "민준" },
    team: { id: "t1", name: "꽃팀" },
    ...more,
    sync: { ...SOLO_VIEW.sync, ...(more.sync || {}) },
  };
}

// An order of a1's team by "서연" (u2) unless changed.
export function order(id, more = {}) {
  return {
    id,
    authorId: "u2",
    authorName: "서연",
    text: `요청 ${id}`,
    mode: "build",
    status: "queued",
    result: null,
    commitSha: null,
    steps: [],
    revertOf: null,
    revertSha: null,
    runnerDeviceId: null,
    cancelRequested: false,
    createdAt: "2025-03-01T08:58:00.000Z",
    startedAt: null,
    finishedAt: null,
    ...more,
  };
}

// The page with a1 open in team mode: team_state answers the view.
export function teamPage(s, view, { replies = {}, clock = false } = {}) {
  return chatPage(s, { clock, replies: { team_state: { value: view }, ...replies } });
}

export const teamState = (p, view) => p.emit("team-state", view);
