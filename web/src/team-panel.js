// The team panel: starts an activity's team session when its workspace opens, keeps the last team
// state of every activity, decides whether the workspace works as a team, alone or still
// connecting, and draws the role, takeover and sync chips, the team note (the follower's, or the
// leader's backups button) and the team error.
// It plugs into the chat card's team hooks; the order list fills the log in team mode.
import { invoke, listen } from "./bridge.js";
import { el, setProp, setText } from "./dom.js";
import { errorText } from "./error-text.js";
import { logShows, releaseHeld, renderCard, renderChrome, useChatTeam } from "./chat.js";
import { logUiEvent } from "./frame.js";
import { fill, filledBy, hooks } from "./hooks.js";
import { icon } from "./icons.js";
import {
  drawOrderLog,
  followNamedRun,
  followsRun,
  handleOrderEvent,
  liveRunIdFor,
  orderRecord,
  sendOrder,
  stopLiveRun,
  updateOrderList,
  useOrderListHost,
} from "./order-list.js";
import { baseSystemPrompt } from "./system-prompt.js";
import { open_backups_panel } from "./team-backups.js";
import {
  NOTE_TEXT,
  leaderName,
  pageMode,
  roleChip,
  syncChip,
  takeoverFailedText,
  takeoverLabel,
  takeoverPending,
  takeoverTitle,
  teamErrorLine,
  waitChipText,
} from "./team-text.js";
import { current_workspace, useWorkspaceParts, workspace_record } from "./workspace.js";
import "./styles/team.css";

// What other page parts lend; until the deploy bar registers, asking it does nothing.
const parts = hooks("team-panel.js parts", {
  refreshDeployStatus: filledBy("main.js", (target) => {}),
});

export function useTeamParts(more) {
  fill(parts, more);
}

// Activity key -> the last team state that reached the page for it.
const store = new Map();

export function teamView(key) {
  return store.get(key) || null;
}

export function pageModeOf(record) {
  return pageMode(teamView(record.info.key), record.teamStart);
}

// ---- Elements ------------------------------------------------------------------------------------

const roleEl = el("span", "team-role");
roleEl.id = "team-role";
roleEl.hidden = true;
const takeoverEl = el("button", "btn-outline team-takeover-btn");
takeoverEl.id = "team-takeover";
takeoverEl.type = "button";
takeoverEl.title = "이 노트북을 리더로 바꿔요";
takeoverEl.hidden = true;
const takeoverLabelEl = el("span", null, "리더 바꾸기");
takeoverLabelEl.id = "team-takeover-label";
takeoverEl.append(icon("laptop"), takeoverLabelEl);
const syncEl = el("span", "team-sync");
syncEl.id = "team-sync";
syncEl.hidden = true;
const noteEl = el("div", "team-note");
noteEl.id = "team-note";
noteEl.hidden = true;
const errorEl = el("div", "team-error");
errorEl.id = "team-error";
errorEl.hidden = true;

function mount() {
  const title = document.getElementById("workspace-title");
  if (title && !roleEl.isConnected) title.after(roleEl, takeoverEl, syncEl);
  const head = document.querySelector("#chat-card .chat-head");
  if (head && !noteEl.isConnected) head.after(noteEl, errorEl);
}

// The last drawn entry of each element, so that an unchanged one is left alone.
const drawn = { role: null, sync: null, note: null };

function drawChip(node, base, entry, key) {
  const sig = JSON.stringify(entry);
  if (drawn[key] === sig) return;
  drawn[key] = sig;
  node.hidden = entry === null;
  if (entry === null) return node.replaceChildren();
  node.className = `${base} ${entry.cls}`;
  node.title = entry.title;
  node.replaceChildren(icon(entry.icon), el("span", null, entry.text));
}

function noteButton(iconName, label, title) {
  const b = el("button", "team-note-btn");
  b.type = "button";
  b.title = title;
  b.append(icon(iconName), el("span", null, label));
  return b;
}

// role: "follower", "leader", or null for no note.
function drawNote(record, role, pending) {
  const sig = JSON.stringify([role, !!record.takingOver, pending]);
  if (drawn.note === sig && noteEl.dataset.key === record.info.key) return;
  drawn.note = sig;
  noteEl.dataset.key = record.info.key;
  noteEl.hidden = role === null;
  noteEl.classList.toggle("leader", role === "leader");
  if (role === null) return noteEl.replaceChildren();
  const backups = noteButton("undo", "내 변경 백업", "동기화에 덮어써진 내 수정본을 폴더로 꺼내요");
  backups.addEventListener("click", () => open_backups_panel(record, { note: noteEl, redraw: refreshWorkspace }));
  // The leader keeps backups too: what a failed or stopped order had changed is set aside there.
  if (role === "leader") return noteEl.replaceChildren(backups);
  const takeLabel = takeoverLabel(!!record.takingOver, pending);
  const take = noteButton("laptop", takeLabel, takeoverTitle(pending, { note: true }));
  take.disabled = !!record.takingOver;
  take.addEventListener("click", () => askTakeover(record, pending));
  noteEl.replaceChildren(icon("lock"), el("span", "team-note-text", NOTE_TEXT), take, backups);
}

// Draws the panel for the workspace on screen.
export function drawPanel(record) {
  mount();
  if (!record || record !== current_workspace()) return;
  const mode = pageModeOf(record);
  const view = teamView(record.info.key);
  const team = mode === "team";
  const pending = takeoverPending(view);

  drawChip(roleEl, "team-role", roleChip(mode, view), "role");

  const follower = team && !!view && view.role === "follower";
  setProp(takeoverEl, "hidden", !follower);
  setProp(takeoverEl, "disabled", !!record.takingOver);
  setText(takeoverLabelEl, takeoverLabel(!!record.takingOver, pending));
  setProp(takeoverEl, "title", takeoverTitle(pending));

  drawChip(syncEl, "team-sync", team && view ? syncChip(view.sync, Date.now()) : null, "sync");
  drawNote(record, team && view && (view.role === "follower" || view.role === "leader") ? view.role : null, pending);

  const error = teamErrorLine(mode, record.sendError, view);
  setProp(errorEl, "hidden", error === null);
  if (error === null) errorEl.replaceChildren();
  else {
    errorEl.title = error.title;
    errorEl.replaceChildren(icon("circle-alert"), el("span", "team-error-text", error.text));
  }
}

// ---- Refreshing ----------------------------------------------------------------------------------

// Brings the workspace's view up to date, when it is the one on screen.
export function refreshWorkspace(record) {
  if (!record || record !== current_workspace()) return;
  const mode = pageModeOf(record);
  const shows = logShows();
  if (shows.record !== record || shows.mode !== mode) return renderCard(record);
  if (mode === "team") updateOrderList(record, false);
  renderChrome(record);
}

function deployTarget(record) {
  return { dir: record.info.dir, projectId: record.info.projectId, activityId: record.info.key };
}

// A team_state reply or a "team-state" event.
export function applyTeamState(view) {
  if (!view || typeof view !== "object" || typeof view.activityId !== "string") return;
  const key = view.activityId;
  const previous = store.get(key) || null;
  const record = workspace_record(key);
  const head = (v) => (v && v.sync && typeof v.sync.head === "string" ? v.sync.head : null);
  const role = (v) => (v && v.role ? v.role : null);
  if (record && (!previous || role(previous) !== role(view) || head(previous) !== head(view))) {
    parts.refreshDeployStatus(deployTarget(record));
  }
  store.set(key, view);
  followNamedRun(view);
  if (!record) return;
  if (view.role === "leader" || view.error || takeoverPending(view)) record.takingOver = false;
  if (head(view) !== null && (!previous || head(previous) !== head(view))) {
    invoke("dev_deps", { dir: record.info.dir }).catch(() => {});
  }
  if (record.held !== null && pageModeOf(record) !== "connecting") releaseHeld(record);
  refreshWorkspace(record);
}

// Starts team mode each time the workspace opens.
export async function startTeam(record) {
  const key = record.info.key;
  const system = baseSystemPrompt(record.info, { team: true });
  try {
    await invoke("team_start", {
      projectId: record.info.projectId,
      activityId: key,
      dir: record.info.dir,
      system,
      title: record.info.activityName,
    });
    record.teamStart = "ok";
    // A state event that comes while the reply is on its way is newer than the reply: a pass may
    // publish between the reading of the state and the reply's arrival.
    const before = store.get(key);
    const view = await invoke("team_state", { activityId: key });
    if (view && store.get(key) === before) return applyTeamState(view);
  } catch (e) {
    record.teamStart = "failed";
    logUiEvent(`team-start ${key} failed: ${errorText(e)}`);
    if (record.held !== null && pageModeOf(record) !== "connecting") releaseHeld(record);
  }
  refreshWorkspace(record);
}

// ---- Takeover ------------------------------------------------------------------------------------

async function askTakeover(record, force) {
  if (record.takingOver) return;
  record.takingOver = true;
  record.sendError = null;
  drawPanel(record);
  try {
    await invoke("team_takeover", { activityId: record.info.key, force });
  } catch (e) {
    record.takingOver = false;
    record.sendError = takeoverFailedText(errorText(e));
    drawPanel(record);
  }
}

takeoverEl.addEventListener("click", () => {
  const record = current_workspace();
  if (record) askTakeover(record, takeoverPending(teamView(record.info.key)));
});

// ---- Wiring --------------------------------------------------------------------------------------

mount();

useOrderListHost({ view: teamView, refresh: refreshWorkspace, drawPanel });

useChatTeam({
  connection: pageModeOf,
  teamName: (record) => teamView(record.info.key)?.team?.name || "",
  role: (record) => teamView(record.info.key)?.role ?? null,
  leaderName: (record) => leaderName(teamView(record.info.key)),
  ownOrderRunning: (record) => record.mode !== "off" && liveRunIdFor(record) !== null,
  cancelOwnOrder: stopLiveRun,
  sendOrder,
  followsRun,
  orderRecord,
  handleOrderEvent,
  drawLog: drawOrderLog,
  waitText: (record) => waitChipText("team", teamView(record.info.key), null),
  drawPanel,
});

useWorkspaceParts({ startTeam });

listen("team-state", applyTeamState);
