// The team's order list that fills the chat log in team mode: each order with its author, text,
// status, steps and result, the actions on it, and the live run of the order that this laptop's
// agent is running. Texts from the platform and other members are set as text; entries are drawn
// by the chat card (assistant text as its cleaned markdown), and a run's events are applied with
// the chat card's own run handling.
import { invoke } from "./bridge.js";
import { el } from "./dom.js";
import { errorText } from "./error-text.js";
import { frameBatch } from "./frame-batch.js";
import { fill, filledBy, hooks } from "./hooks.js";
import { applyRunEvent, renderChatEntry, restoreInput, servePreview, takeKeptEvents, logShows } from "./chat.js";
import { logUiEvent } from "./frame.js";
import { icon } from "./icons.js";
import {
  NO_STEPS_TEXT,
  emptyOrdersText,
  failedText,
  isMine,
  liveRunId,
  namedRunId,
  orderAction,
  orderCancelErrorText,
  orderRevertErrorText,
  orderSendErrorText,
  queuePositions,
  questionNoticeText,
  revertableOrder,
  rowSignature,
  shortCommit,
  statusChip,
  stepsLoadErrorText,
  stepsPlan,
  stepsSummary,
  waitNoticeText,
} from "./team-text.js";
import { current_workspace, workspace_record } from "./workspace.js";

// What the team panel lends: the stored view of an activity, the refresh of a workspace's view,
// and the drawing of its panel.
const host = hooks("order-list.js host", {
  view: filledBy("team-panel.js", (key) => null),
  refresh: filledBy("team-panel.js", (record) => {}),
  drawPanel: filledBy("team-panel.js", (record) => {}),
});

export function useOrderListHost(more) {
  fill(host, more);
}

// ---- Page-wide tables ----------------------------------------------------------------------------

// Followed runs by request id, and the latest run of each order (kept after it ended).
const runsById = new Map();
const runsByOrder = new Map();
// Order id -> the steps fetched for it (or one error entry); ids whose fetch is on its way.
const loadedSteps = new Map();
const loading = new Set();
// Order id -> the time until which its cancel button is armed.
const armed = new Map();
const ARM_MS = 3000;
const DISARM_GRACE_MS = 50;

// The one list on screen: { record, log, rows: order id -> { sig, el, run, live }, empty }.
let list = null;
// Entry -> its element inside a row's live container.
let entryEls = new WeakMap();

const nearEnd = (log) => log.scrollHeight - log.scrollTop - log.clientHeight <= 80;
const scrollToEnd = (log) => (log.scrollTop = log.scrollHeight);

// ---- Live runs -------------------------------------------------------------------------------------

export function runOfOrder(orderId) {
  return runsByOrder.get(orderId) || null;
}

// The id of the order run that the record's stop can end, or null.
export function liveRunIdFor(record) {
  return liveRunId(host.view(record.info.key), runOfOrder);
}

export function followsRun(id) {
  return runsById.has(id);
}

export function orderRecord(id) {
  const run = runsById.get(id);
  return run ? workspace_record(run.key) : null;
}

// Starts following the run a stored view names, with the events that came before it.
export function followNamedRun(view) {
  const id = namedRunId(view);
  if (id === null || runsById.has(id)) return;
  const older = runsByOrder.get(view.runningOrderId);
  if (older && older.requestId === id) return;
  const run = {
    requestId: id,
    key: view.activityId,
    orderId: view.runningOrderId,
    entries: [],
    assistant: null,
    thinking: null,
    waitNotice: null,
    over: false,
  };
  runsById.set(id, run);
  runsByOrder.set(run.orderId, run);
  for (const event of takeKeptEvents(id)) {
    if (!runsById.has(id)) break;
    routeEvent(run, event);
  }
}

function routeEvent(run, event) {
  if (event.kind === "preview-go" || event.kind === "capture") return servePreview(workspace_record(run.key), event);
  applyRunEvent(run, event, runSurface(run));
}

export function handleOrderEvent(event) {
  const run = runsById.get(event.id);
  if (run) routeEvent(run, event);
}

// The row that shows the run live, or null.
function shownRow(run) {
  if (!list || list.record !== workspace_record(run.key) || list.record !== current_workspace()) return null;
  const row = list.rows.get(run.orderId);
  return row && row.run === run && row.live && row.live.isConnected ? row : null;
}

function drawRunEntry(run, entry) {
  const node = renderChatEntry(entry, run.assistant === entry);
  entryEls.set(entry, node);
  return node;
}

// A run's entries changed within a frame, redrawn once at its end.
const redrawAtFrame = frameBatch((entry, run) => {
  if (run.entries.includes(entry)) runSurface(run).redraw(entry);
});

function runSurface(run) {
  const surface = {
    entries: () => run.entries,
    add(entry) {
      run.entries.push(entry);
      const row = shownRow(run);
      if (!row) return;
      const near = nearEnd(list.log);
      row.live.append(drawRunEntry(run, entry));
      if (near) scrollToEnd(list.log);
    },
    redraw(entry) {
      const old = entryEls.get(entry);
      if (!shownRow(run) || !old || !old.isConnected) return;
      old.replaceWith(drawRunEntry(run, entry));
    },
    remove(entry) {
      run.entries = run.entries.filter((e) => e !== entry);
      entryEls.get(entry)?.remove();
      entryEls.delete(entry);
    },
    later(entry) {
      redrawAtFrame(entry, run);
    },
    scan(text) {
      workspace_record(run.key)?.preview.scan(text);
    },
    wait(queued) {
      const text = waitNoticeText(queued);
      if (run.waitNotice) {
        run.waitNotice.content = text;
        surface.redraw(run.waitNotice);
      } else {
        run.waitNotice = { role: "notice", content: text, running: true };
        surface.add(run.waitNotice);
      }
    },
    unwait() {
      if (!run.waitNotice) return;
      const entry = run.waitNotice;
      run.waitNotice = null;
      surface.remove(entry);
    },
    question(event) {
      surface.add({ role: "notice", content: questionNoticeText(event) });
    },
    changes() {},
    end() {
      run.over = true;
      runsById.delete(run.requestId);
      const record = workspace_record(run.key);
      if (!record) return;
      invoke("dev_deps", { dir: record.info.dir }).catch(() => {});
      host.refresh(record);
    },
  };
  return surface;
}

// ---- The list ------------------------------------------------------------------------------------

const STEP_ROLES = ["assistant", "thinking", "tool", "notice", "error"];

// A step from the platform as a chat entry with texts where texts belong; a role that steps do not
// have shows as a notice.
function stepEntry(step) {
  const s = step && typeof step === "object" && !Array.isArray(step) ? step : {};
  const text = (v) => (typeof v === "string" ? v : "");
  return {
    role: STEP_ROLES.includes(s.role) ? s.role : "notice",
    content: text(s.content),
    name: text(s.name),
    args: text(s.args),
    callId: text(s.callId),
    output: text(s.output),
    ok: s.ok === true,
    running: s.running === true,
    seconds: typeof s.seconds === "number" ? s.seconds : 0,
  };
}

function actionLabel(b, text, isArmed) {
  b.querySelector(".order-action-label").textContent = text;
  b.classList.toggle("armed", isArmed);
}

function currentActionButton(orderId) {
  const row = list && list.rows.get(orderId);
  return row ? row.el.querySelector(".order-action") : null;
}

// Disarms the order's cancel button 50 ms after its armed time, unless it was used or armed anew.
function disarmLater(orderId, until) {
  setTimeout(() => {
    if (armed.get(orderId) !== until) return;
    armed.delete(orderId);
    const b = currentActionButton(orderId);
    if (b) actionLabel(b, "취소", false);
  }, Math.max(0, until + DISARM_GRACE_MS - Date.now()));
}

function actionButton(record, order, action) {
  const b = el("button", "order-action");
  b.type = "button";
  b.title = action.title;
  b.append(icon("x"), el("span", "order-action-label", "취소"));
  if (action.kind === "stop") {
    const until = armed.get(order.id);
    if (until !== undefined && until > Date.now()) actionLabel(b, "정말 멈출까요?", true);
  }
  b.addEventListener("click", () => {
    if (action.kind === "withdraw") return withdraw(record, order.id);
    if (action.kind === "cancel") return cancel(record, order.id);
    const until = armed.get(order.id);
    if (until !== undefined) {
      armed.delete(order.id);
      actionLabel(b, "취소", false);
      return cancel(record, order.id);
    }
    const next = Date.now() + ARM_MS;
    armed.set(order.id, next);
    actionLabel(b, "정말 멈출까요?", true);
    disarmLater(order.id, next);
  });
  return b;
}

function buildRow(record, order, ctx) {
  const { view, run, loaded, revertable } = ctx;
  const mine = isMine(order, view);
  const who = mine ? "user" : "member";
  const row = el("div", "order");
  row.dataset.orderId = order.id;

  const line = el("div", `msg-row ${who}`);
  if (!mine) line.append(el("span", "msg-author", order.authorName ? String(order.authorName) : "팀원"));
  if (order.mode === "plan" || order.mode === "off") {
    const badge = el("span", `msg-mode ${order.mode}`, order.mode === "plan" ? "Plan" : "대화");
    badge.title = order.mode === "plan" ? "리더의 AI가 계획만 세워요 (코드는 그대로예요)" : "팀원들과 나누는 대화예요 (AI는 부르지 않아요)";
    line.append(badge);
  }
  line.append(el("div", `msg ${who}${order.revertOf ? " undo" : ""}`, String(order.text ?? "")));
  const chip = statusChip(order, ctx);
  const chipEl = el("span", chip.cls);
  chipEl.title = chip.title;
  chipEl.append(icon(chip.icon), el("span", "order-status-text", chip.text));
  const action = orderAction(order, ctx);
  if (action) chipEl.append(actionButton(record, order, action));
  line.append(chipEl);
  row.append(line);

  let live = null;
  const plan = stepsPlan(order, run, loaded);
  if (plan.show) {
    const container = el("div", "order-live");
    for (const entry of plan.entries) {
      if (run) container.append(drawRunEntry(run, entry));
      else {
        const e = stepEntry(entry);
        container.append(renderChatEntry(e, e.role === "assistant" && e.running));
      }
    }
    if (plan.emptyLoaded) container.append(renderChatEntry({ role: "notice", content: NO_STEPS_TEXT }));
    if (plan.live) {
      row.append(container);
      if (run) live = container;
    } else {
      const details = el("details", "order-steps");
      const summary = el("summary", null, stepsSummary(plan.toolCount));
      details.append(summary, container);
      if (plan.canLoad)
        details.addEventListener("toggle", () => {
          if (details.open) loadSteps(record, order.id);
        });
      row.append(details);
    }
  }

  if (order.status === "done" && (order.result || order.commitSha)) {
    const result = el("div", "msg-row assistant order-result");
    if (order.result) result.append(renderChatEntry({ role: "assistant", content: String(order.result) }));
    row.append(result);
    if (order.commitSha) {
      const commit = el("span", "order-commit");
      commit.title = `커밋 ${order.commitSha}`;
      commit.append(icon("git-commit"), el("span", null, shortCommit(String(order.commitSha))));
      row.append(commit);
    }
    if (revertable) {
      const b = el("button", "order-revert");
      b.type = "button";
      b.title = "이 요청이 바꾼 것을 되돌려요 (리더의 노트북이 실행하고, 모두에게 전해져요)";
      b.append(icon("undo"), el("span", null, "되돌리기"));
      b.addEventListener("click", () => revert(record, order.id));
      row.append(b);
    }
  } else if (order.status === "failed") {
    row.append(renderChatEntry({ role: "error", content: failedText(order) }));
  }
  return { el: row, run, live };
}

// The step sections that were open stay open in a rebuilt row.
function carryOpen(oldRow, newRow) {
  const oldSteps = oldRow.querySelector(":scope > .order-steps");
  const newSteps = newRow.querySelector(":scope > .order-steps");
  if (oldSteps && newSteps && oldSteps.open) newSteps.open = true;
  const oldLive = oldRow.querySelector(".order-live");
  const newLive = newRow.querySelector(".order-live");
  if (!oldLive || !newLive) return;
  const before = oldLive.querySelectorAll(":scope > details");
  const after = newLive.querySelectorAll(":scope > details");
  for (let i = 0; i < Math.min(before.length, after.length); i++) if (before[i].open) after[i].open = true;
}

// Builds the list for the record into the chat log; answers true (the log is drawn).
export function drawOrderLog(record, log) {
  list = { record, log, rows: new Map(), empty: null };
  entryEls = new WeakMap();
  updateOrderList(record, true);
  return true;
}

export function updateOrderList(record, force = false) {
  const view = host.view(record.info.key);
  if (!view || !list || list.record !== record) return;
  const log = list.log;
  const near = force || nearEnd(log);
  const orders = (Array.isArray(view.orders) ? view.orders : []).filter((o) => o && typeof o.id === "string");
  const revertable = revertableOrder(orders);
  const positions = queuePositions(orders);
  const rows = new Map();
  const wanted = [];
  let changed = false;
  for (const order of orders) {
    if (rows.has(order.id)) continue;
    const ctx = {
      view,
      position: positions.has(order.id) ? positions.get(order.id) : -1,
      run: runsByOrder.get(order.id) || null,
      loaded: loadedSteps.get(order.id) || null,
      revertable: revertable === order,
    };
    const sig = rowSignature(order, ctx);
    let row = list.rows.get(order.id);
    if (!row || row.sig !== sig) {
      const built = buildRow(record, order, ctx);
      if (row) carryOpen(row.el, built.el);
      row = { ...built, sig };
      changed = true;
    }
    rows.set(order.id, row);
    wanted.push(row.el);
  }
  list.rows = rows;
  if (wanted.length === 0) {
    const text = emptyOrdersText(view.role);
    if (!list.empty || list.empty.textContent !== text) list.empty = el("p", "chat-empty", text);
    wanted.push(list.empty);
  } else list.empty = null;
  for (let i = 0; i < wanted.length; i++) {
    const at = log.children[i] || null;
    if (at === wanted[i]) continue;
    log.insertBefore(wanted[i], at);
    changed = true;
  }
  while (log.children.length > wanted.length) {
    log.lastElementChild.remove();
    changed = true;
  }
  if (changed && near) scrollToEnd(log);
}

// ---- Commands ------------------------------------------------------------------------------------

function removeOrder(record, orderId) {
  const view = host.view(record.info.key);
  if (view && Array.isArray(view.orders)) view.orders = view.orders.filter((o) => o.id !== orderId);
}

function addOrder(record, order) {
  const view = host.view(record.info.key);
  if (!view || !order || typeof order !== "object" || typeof order.id !== "string") return;
  if (!Array.isArray(view.orders)) view.orders = [];
  if (!view.orders.some((o) => o.id === order.id)) view.orders.push(order);
}

export async function sendOrder(record, text) {
  record.sendError = null;
  try {
    const order = await invoke("team_order", {
      projectId: record.info.projectId,
      activityId: record.info.key,
      text,
      mode: record.mode,
    });
    addOrder(record, order);
  } catch (e) {
    record.sendError = orderSendErrorText(errorText(e));
    restoreInput(record, text);
  }
  if (record !== current_workspace()) return;
  const shows = logShows();
  if (shows.record === record && shows.mode === "team" && list && list.record === record) {
    updateOrderList(record, true);
    host.drawPanel(record);
  } else host.refresh(record);
}

async function withdraw(record, orderId) {
  try {
    await invoke("team_withdraw", { projectId: record.info.projectId, activityId: record.info.key, orderId });
    removeOrder(record, orderId);
    logUiEvent(`order-withdrawn ${orderId}`);
  } catch (e) {
    record.sendError = orderCancelErrorText(errorText(e));
  }
  host.refresh(record);
}

async function cancel(record, orderId) {
  try {
    const { projectId, key: activityId } = record.info;
    const deleted = await invoke("team_cancel", { projectId, activityId, orderId });
    if (deleted === true) removeOrder(record, orderId);
    else {
      const order = host.view(record.info.key)?.orders?.find((o) => o.id === orderId);
      if (order) order.cancelRequested = true;
    }
    logUiEvent(`order-cancel ${orderId} ${deleted === true ? "deleted" : "asked"}`);
  } catch (e) {
    record.sendError = orderCancelErrorText(errorText(e));
  }
  host.refresh(record);
}

async function revert(record, orderId) {
  try {
    const { projectId, key: activityId } = record.info;
    const order = await invoke("team_revert", { projectId, activityId, orderId });
    addOrder(record, order);
    const id = order && typeof order.id === "string" ? order.id : "?";
    logUiEvent(`order-revert ${orderId} → ${id}`);
  } catch (e) {
    record.sendError = orderRevertErrorText(errorText(e));
  }
  host.refresh(record);
}

async function loadSteps(record, orderId) {
  if (loading.has(orderId) || loadedSteps.has(orderId)) return;
  loading.add(orderId);
  try {
    const { projectId, key: activityId } = record.info;
    const steps = await invoke("team_order_steps", { projectId, activityId, orderId });
    loadedSteps.set(orderId, Array.isArray(steps) ? steps : []);
  } catch (e) {
    loadedSteps.set(orderId, [{ role: "error", content: stepsLoadErrorText(errorText(e)) }]);
  }
  loading.delete(orderId);
  host.refresh(record);
}

// The stop of the send button: the live run of the record's team, when there is one.
export function stopLiveRun(record) {
  const id = liveRunIdFor(record);
  if (id !== null) invoke("agent_cancel", { id }).catch(() => {});
}
