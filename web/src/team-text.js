// The team panel's and the order list's rules that need no DOM: the page mode, the chips of the
// header, placeholders and error texts, and what each order's row shows.
import { errorEventText, queueText } from "./chat-fixed-text.js";

// Order runs get their ids from 2^30 up; the chat card's own runs stay below.
export const ORDER_RUN_BASE = 2 ** 30;

// ---- Shared forms ------------------------------------------------------------------------------

const CLOCK = new Intl.DateTimeFormat("ko-KR", { hour: "2-digit", minute: "2-digit" });

// The time of day of a timestamp text; empty for none or one that does not parse.
export function clockTime(stamp) {
  if (typeof stamp !== "string" || stamp === "") return "";
  const t = Date.parse(stamp);
  return Number.isNaN(t) ? "" : CLOCK.format(new Date(t));
}

export function shortCommit(id) {
  return typeof id === "string" ? id.slice(0, 7) : "";
}

export const LOGIN_HINT = "팀 기능을 쓰려면 홈 탭에서 Vornix에 로그인해 주세요.";
const LOGIN_PATTERN = /\b401\b|unauthori[sz]ed|로그인/i;

// Errors that speak of a missing login become the hint; every other text stays.
export function loginHint(text) {
  const t = text === null || text === undefined ? "" : String(text);
  return LOGIN_PATTERN.test(t) ? LOGIN_HINT : t;
}

// ---- Page mode ---------------------------------------------------------------------------------

// "team", "solo" or "connecting" from the stored view (or none) and how team_start ended.
export function pageMode(view, teamStart) {
  if (view) {
    const started = view.role !== null && view.role !== undefined;
    const hasOrders = Array.isArray(view.orders) && view.orders.length > 0;
    if (view.mode === "connecting" && (started || hasOrders)) return "team";
    return view.mode;
  }
  return teamStart === "failed" ? "solo" : "connecting";
}

const meId = (view) => (view && view.me && typeof view.me.userId === "string" ? view.me.userId : null);

// This laptop's own takeover waits.
export function takeoverPending(view) {
  const me = meId(view);
  return me !== null && !!view.takeoverPending && view.takeoverPending === me;
}

export function leaderName(view) {
  const name = view && view.holder ? view.holder.name : "";
  return typeof name === "string" && name !== "" ? name : "팀원";
}

// ---- Header chips ------------------------------------------------------------------------------

// The role chip: { cls, icon, text, title } or null when hidden.
export function roleChip(mode, view) {
  const teamName = view && view.team && view.team.name ? `${view.team.name}: ` : "";
  if (mode === "connecting" || (mode === "team" && view && view.mode === "connecting"))
    return { cls: "wait", icon: "loader", text: "팀 연결 중…", title: "플랫폼에서 팀 정보를 받아오고 있어요." };
  if (mode === "solo") {
    if (view && view.error) return { cls: "off", icon: "user", text: "혼자 작업", title: loginHint(view.error) };
    return null;
  }
  if (!view) return null;
  const pending = takeoverPending(view);
  if (view.role === "leader") {
    if (view.takeoverPending)
      return {
        cls: "leader",
        icon: "laptop",
        text: "리더 · 내 노트북 · 전환 대기",
        title: teamName + "팀원이 리더 전환을 기다려요: 지금 작업이 끝나면 그 노트북이 리더가 돼요.",
      };
    return {
      cls: "leader",
      icon: "laptop",
      text: "리더 · 내 노트북",
      title: teamName + "팀원들의 요청을 이 노트북의 AI가 차례대로 실행하고, 끝날 때마다 바뀐 코드를 팀원들에게 보내요. 앱을 켜 두세요.",
    };
  }
  if (view.role === "follower") {
    if (pending)
      return {
        cls: "wait",
        icon: "loader",
        text: "리더 전환 대기 · 현재 작업이 끝나면",
        title:
          teamName + '리더의 AI가 지금 작업을 끝내면 이 노트북이 리더가 돼요. 기다리지 않으려면 "지금 바로"를 누르세요 (그 작업은 다시 큐로 가요).',
      };
    return {
      cls: "follower",
      icon: "users",
      text: `팔로워 · 리더: ${leaderName(view)}`,
      title: teamName + "요청은 리더의 노트북에서 실행되고, 바뀐 코드가 이 폴더로 자동으로 와요.",
    };
  }
  if (view.error) {
    return { cls: "wait", icon: "loader", text: "연결 끊김 · 다시 시도 중", title: teamName + loginHint(view.error) };
  }
  return { cls: "pending", icon: "users", text: "리더 정하는 중…", title: teamName + "이 활동을 맡을 노트북을 정하고 있어요." };
}

// The header's takeover button and the follower note's button: label and title.
export function takeoverLabel(takingOver, pending) {
  return takingOver ? "리더 전환 중…" : pending ? "지금 바로" : "리더 바꾸기";
}

export function takeoverTitle(pending, { note = false } = {}) {
  if (!pending) return "이 노트북을 리더로 바꿔요";
  return note ? "리더의 현재 작업을 기다리지 않고 지금 리더가 돼요" : "리더의 현재 작업을 기다리지 않고 지금 리더가 돼요 (그 작업은 다시 큐로 가요)";
}

export const BACKUP_WINDOW_MS = 600000;

// The sync chip from the view's sync state: { cls, icon, text, title } or null when hidden.
export function syncChip(sync, now) {
  if (!sync) return null;
  const head = typeof sync.head === "string" && sync.head !== "" ? sync.head : null;
  const short = head ? shortCommit(head) : "";
  const at = clockTime(sync.at);
  const asOf = at !== "" ? `${at} 기준` : "";
  const title = (parts) => parts.filter((p) => typeof p === "string" && p !== "").join("\n");
  switch (sync.status) {
    case "syncing":
      return { cls: "syncing", icon: "refresh", text: "동기화 중…", title: title([sync.message]) };
    case "synced": {
      const backupTime = typeof sync.backupAt === "string" ? Date.parse(sync.backupAt) : NaN;
      const backedUp = !Number.isNaN(backupTime) && now - backupTime < BACKUP_WINDOW_MS;
      const excluded = typeof sync.message === "string" && sync.message !== "";
      const notice = backedUp || excluded;
      let text = short ? `동기화됨 · ${short}` : "동기화됨";
      if (backedUp) text += " · 내 수정 백업됨";
      if (excluded) text += " · 제외된 파일";
      return {
        cls: notice ? "synced notice" : "synced",
        icon: notice ? "circle-alert" : "check",
        text,
        title: title([
          backedUp ? `${clockTime(sync.backupAt)}에 직접 고친 내용을 팀 코드로 덮어썼어요 — 내 변경 백업에서 꺼낼 수 있어요` : "",
          sync.message,
          head,
          asOf,
        ]),
      };
    }
    case "error":
      return { cls: "error", icon: "circle-alert", text: "동기화 오류", title: title([loginHint(sync.message), asOf]) };
    default:
      if (!head) return null;
      return { cls: "idle", icon: "git-commit", text: short, title: title([head, asOf]) };
  }
}

// The team error line: { text, title } or null.
export function teamErrorLine(mode, sendError, view) {
  if (mode !== "team") return null;
  const error = sendError || (view && view.error) || null;
  if (!error) return null;
  return { text: loginHint(error), title: String(error) };
}

// The AI wait chip: the team's queue in team mode, else the chat card's own waiting; null when hidden.
export function waitChipText(mode, view, waiting) {
  if (mode === "team") {
    const n = view && view.ai && typeof view.ai.queued === "number" ? view.ai.queued : 0;
    return n > 0 ? `AI 대기 ${n}건` : null;
  }
  return queueText(waiting);
}

export const NOTE_TEXT =
  "읽기 전용 사본이에요. 리더의 코드를 자동으로 받아오기 때문에, 직접 고친 내용은 팀 코드가 바뀔 때 덮어써져요 (덮어쓰기 전에 백업돼요).";

export const takeoverFailedText = (error) => `리더로 바꾸지 못했어요: ${error}`;

// ---- Orders ------------------------------------------------------------------------------------

export function isMine(order, view) {
  const me = meId(view);
  return me !== null && order.authorId === me;
}

// Order id -> its place among the queued orders, from 0.
export function queuePositions(orders) {
  const positions = new Map();
  for (const o of orders) if (o.status === "queued") positions.set(o.id, positions.size);
  return positions;
}

// The one order that may be reverted now, or null.
export function revertableOrder(orders) {
  if (orders.some((o) => o.mode === "build" && (o.status === "queued" || o.status === "running"))) return null;
  for (let i = orders.length - 1; i >= 0; i--) {
    const o = orders[i];
    if (o.status === "done" && o.commitSha) return o.revertOf ? null : o;
  }
  return null;
}

// The run id the state names when this laptop may still follow or stop it. Ids below the order
// range belong to the chat card and are never taken for an order's run.
export function namedRunId(view) {
  if (!view || !view.runningOrderId) return null;
  const id = view.agentRequestId;
  return Number.isInteger(id) && id >= ORDER_RUN_BASE ? id : null;
}

// The live run id: the named run while that order's run record (if any) is not over.
export function liveRunId(view, runOfOrder) {
  const id = namedRunId(view);
  if (id === null) return null;
  const run = runOfOrder(view.runningOrderId);
  return run && run.over ? null : id;
}

const stepsOf = (order) => (Array.isArray(order.steps) ? order.steps : []);

// ctx: { view, position (-1 when not queued), run (record or null), loaded (list or null), revertable (bool) }
export function rowSignature(order, ctx) {
  const { view, position, run, loaded, revertable } = ctx;
  let stepsPart;
  if (run) stepsPart = null;
  else if (order.status === "running") stepsPart = Array.isArray(order.steps) ? order.steps : null;
  else stepsPart = [stepsOf(order).length, loaded ? loaded.length : -1];
  return JSON.stringify([
    order.status,
    order.mode,
    order.text,
    order.authorName,
    isMine(order, view),
    order.result ?? null,
    order.commitSha ?? null,
    order.revertOf ?? null,
    order.createdAt ?? null,
    order.startedAt ?? null,
    order.finishedAt ?? null,
    view ? (view.role ?? null) : null,
    position,
    run ? run.requestId : null,
    run ? run.over : false,
    order.cancelRequested === true,
    !!view && view.runningOrderId === order.id,
    stepsPart,
    revertable,
  ]);
}

// The status chip: { cls, icon, text, title }.
export function statusChip(order, ctx) {
  const created = clockTime(order.createdAt);
  if (order.mode === "off")
    return {
      cls: "order-status chat",
      icon: "message-circle",
      text: created ? `대화 · ${created}` : "대화",
      title: created ? `대화 ${created}` : "팀 대화",
    };
  const { view, position, run } = ctx;
  let icon = "loader";
  let text;
  switch (order.status) {
    case "queued":
      icon = "clock";
      text = position > 0 ? `대기 · ${position + 1}번째` : "대기 · 다음 차례";
      break;
    case "running":
      if (order.revertOf) text = "되돌리는 중";
      else if (view && view.runningOrderId === order.id) text = run && run.over ? "진행 중 · 팀에 보내는 중" : "진행 중";
      else if (order.mode === "plan") text = "진행 중 · 요청한 사람의 노트북에서";
      else text = "진행 중 · 리더의 노트북에서 실시간 작업 중";
      if (order.cancelRequested) text += " · 취소 중";
      break;
    case "done":
      icon = "check";
      text = "완료";
      break;
    default:
      icon = "circle-alert";
      text = "실패";
  }
  let title = `요청 ${created}`;
  const started = clockTime(order.startedAt);
  const finished = clockTime(order.finishedAt);
  if (order.startedAt) title += ` · 시작 ${started}`;
  if (order.finishedAt) title += ` · 끝 ${finished}`;
  return { cls: `order-status ${order.status}`, icon, text, title };
}

// The row's action: { kind: "withdraw" | "cancel" | "stop", title } or null.
export function orderAction(order, ctx) {
  const mine = isMine(order, ctx.view);
  const leader = !!ctx.view && ctx.view.role === "leader";
  if (order.status === "queued") {
    if (mine) return { kind: "withdraw", title: "아직 시작 전인 요청을 거둬요" };
    if (leader) return { kind: "cancel", title: "이 요청을 큐에서 빼요" };
    return null;
  }
  if (order.status === "running" && order.mode !== "off" && !order.cancelRequested && (mine || leader))
    return { kind: "stop", title: "실행 중인 이 요청을 멈춰요 (지금까지 바뀐 것은 팀에 가지 않아요)" };
  return null;
}

// What the row's steps section shows: { show, entries, canLoad, emptyLoaded, live, toolCount }.
export function stepsPlan(order, run, loaded) {
  const steps = stepsOf(order);
  const entries = run ? run.entries : steps.length > 0 ? steps : loaded || null;
  const finished = order.status === "done" || order.status === "failed";
  const canLoad = !run && order.mode !== "off" && !order.revertOf && finished && !loaded && steps.length === 0;
  const list = entries || [];
  const running = order.status === "running";
  // Steps loaded empty keep their section: it says that nothing was recorded.
  const fetched = Array.isArray(loaded);
  let show = order.mode !== "off" && (run ? running || list.length > 0 : list.length > 0 || canLoad || fetched);
  const onlyAnswer = list.length === 1 && list[0] && list[0].role === "assistant";
  if (show && !run && !running && onlyAnswer && order.result) show = false;
  return {
    show,
    entries: list,
    canLoad,
    emptyLoaded: Array.isArray(loaded) && loaded.length === 0,
    live: running,
    toolCount: list.filter((e) => e && e.role === "tool").length,
  };
}

export function stepsSummary(toolCount) {
  return toolCount > 0 ? `작업 과정 보기 · 도구 ${toolCount}번` : "작업 과정 보기";
}

// The failed order's line.
export function failedText(order) {
  if (order.result === "Stopped") return "리더가 이 요청을 멈췄어요.";
  return order.result ? order.result : "이 요청을 끝내지 못했어요.";
}

export function emptyOrdersText(role) {
  return role === "leader"
    ? "아직 팀의 요청이 없어요. 누가 요청하든 이 노트북의 AI가 차례대로 작업하고, 끝날 때마다 팀원들에게 코드를 보내요."
    : "아직 팀의 요청이 없어요. 만들고 싶은 것을 말하면 리더의 노트북에서 AI가 차례대로 작업하고, 바뀐 코드가 이 폴더로 와요.";
}

const TOO_MANY = "HTTP 429: ";

export function orderSendErrorText(error) {
  const e = String(error);
  return e.startsWith(TOO_MANY) ? e.slice(TOO_MANY.length) : `요청을 보내지 못했어요: ${e}`;
}

export const orderCancelErrorText = (error) => `요청을 취소하지 못했어요: ${error}`;
export const orderRevertErrorText = (error) => `되돌리기를 요청하지 못했어요: ${error}`;
export const stepsLoadErrorText = (error) => `작업 과정을 불러오지 못했어요: ${error}`;
export const NO_STEPS_TEXT = "기록된 작업 과정이 없어요.";

// The notice of a run's "wait" event.
export function waitNoticeText(queued) {
  return typeof queued === "number" && queued > 0 ? `AI 대기 중 · 앞에 ${queued}건` : "AI 대기 중";
}

// The notice of a run's "question" event: the order's author answers with a new order.
export function questionNoticeText(event) {
  const question = typeof event.question === "string" ? event.question : "";
  const labels = (Array.isArray(event.options) ? event.options : [])
    .map((o) => (o && typeof o === "object" && typeof o.label === "string" ? o.label : ""))
    .filter((l) => l !== "");
  const options = labels.length > 0 ? ` (${labels.join(" / ")})` : "";
  return `AI가 묻습니다: ${question}${options} — 새 요청으로 답해 주세요.`;
}

export { errorEventText };
