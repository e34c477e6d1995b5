// Opening an activity into the workspace view: one record per activity, kept while the page
// lives, and the current one shown. The cards inside the workspace belong to their own page parts,
// which hook in through useWorkspaceParts.
import { invoke } from "./bridge.js";
import {
  emptyWorkspaceBody,
  logUiEvent,
  runtime_ready,
  setProjectChip,
  showEmptyWorkspace,
  showView,
  useWorkspace,
} from "./frame.js";
import { chipText } from "./frame-text.js";
import { fill, filledBy, hooks } from "./hooks.js";
import { createTerminalParts, fit_terminal, showTerminal, useTerminalHost } from "./terminal.js";
import { CHAT_MODE_KEY, storedChatMode, terminalPathLine } from "./workspace-text.js";

const $ = (id) => document.getElementById(id);

// What the other page parts provide. Until they register, each does nothing.
const parts = hooks("workspace.js parts", {
  // The preview card's controller of one activity folder.
  createPreview: filledBy("preview.js", (dir) => ({
    scan(text) {},
    check() {},
    goPath(path) {},
    capture: (home) => Promise.resolve(null),
  })),
  showPreview: filledBy("preview.js", (controller) => {}),
  setDeployTarget: filledBy("main.js", (target) => {}),
  renderChat: filledBy("chat.js", (record) => {}),
  loadChatHistory: filledBy("chat.js", (record) => {}),
  startTeam: filledBy("team-panel.js", (record) => {}),
  focusChatInput: filledBy("chat.js", () => {}),
});

export function useWorkspaceParts(more) {
  fill(parts, more);
}

// Activity id ("key") -> its record.
const workspaces = new Map();
let current = null;
let chain = Promise.resolve();

export function current_workspace() {
  return current;
}

export function workspace_record(key) {
  return workspaces.get(key) || null;
}

// The deploy bar's capture: the picture of the preview of the activity in `dir`, or null.
export function captureFor(dir) {
  for (const record of workspaces.values()) {
    if (record.info.dir === dir) return Promise.resolve(record.preview?.capture?.() ?? null);
  }
  return Promise.resolve(null);
}

function readChatMode(key) {
  try {
    return storedChatMode(localStorage.getItem(CHAT_MODE_KEY + key));
  } catch {
    return "build";
  }
}

function createRecord(info) {
  let record = null;
  const { term, fit, el } = createTerminalParts(() => record);
  record = {
    info,
    term,
    fit,
    el,
    termOpened: false,
    ptyId: null,
    chat: [],
    streaming: null,
    waiting: null,
    teamStart: "pending",
    held: null,
    sendError: null,
    takingOver: false,
    preview: parts.createPreview(info.dir),
    canUndo: false,
    mode: readChatMode(info.key),
    attachments: [],
  };
  return record;
}

async function openOnce() {
  await showView("workspace");
  showEmptyWorkspace("작업 공간 준비 중…", "활동의 작업 폴더와 실행 환경을 준비하고 있어요.", false);

  const runtime = await runtime_ready;
  if (!runtime) {
    logUiEvent("workspace-open failed: no runtime");
    showEmptyWorkspace("작업 공간을 열 수 없어요", "실행 환경 준비에 실패했어요. 앱을 다시 실행해 주세요.", true);
    return;
  }

  let info;
  try {
    info = await invoke("workspace_open");
  } catch (e) {
    logUiEvent(`workspace-open failed: ${String(e)}`);
    current = null;
    setProjectChip(null);
    showEmptyWorkspace("작업 공간을 열 수 없어요", String(e), true);
    return;
  }

  let record = workspaces.get(info.key);
  if (record) {
    record.info = info;
  } else {
    record = createRecord(info);
    workspaces.set(info.key, record);
    Promise.resolve()
      .then(() => parts.loadChatHistory(record))
      .catch(() => {});
  }

  current = record;
  activate_workspace();
  parts.focusChatInput();
  logUiEvent(`workspace-open ${info.key} ${info.dir}`);

  Promise.resolve()
    .then(() => parts.startTeam(record))
    .catch(() => {});
  invoke("dev_ensure", { dir: info.dir })
    .catch((e) => logUiEvent(`dev-ensure ${info.key} failed: ${String(e)}`))
    .finally(() => record.preview.check());
}

// Opens the current project's activity after every open asked for before it has finished. A
// fault while opening goes to the program's log rather than vanishing.
export function open_workspace() {
  const run = () => openOnce().catch((e) => logUiEvent(`workspace-open failed: ${String(e)}`));
  chain = chain.then(run, run);
  return chain;
}

export function activate_workspace() {
  setProjectChip(current ? current.info : null);
  parts.showPreview(current ? current.preview : null);
  parts.setDeployTarget(
    current
      ? {
          dir: current.info.dir,
          projectId: current.info.projectId,
          activityId: current.info.key,
          title: current.info.activityName,
        }
      : null,
  );
  if (!current) {
    showEmptyWorkspace("열린 작업 공간이 없어요", { html: emptyWorkspaceBody() }, true);
    return;
  }
  const { info } = current;
  $("workspace-empty").hidden = true;
  $("workspace-open").hidden = false;

  const title = $("workspace-title");
  title.textContent = chipText(info);
  title.title = info.dir;
  const path = $("terminal-path");
  path.textContent = terminalPathLine(info);
  path.title = info.dir;

  showTerminal(current);
  parts.renderChat(current);
  requestAnimationFrame(() => fit_terminal());
}

useWorkspace({ open_workspace, activate_workspace });
useTerminalHost({ current: current_workspace, activate: activate_workspace });
