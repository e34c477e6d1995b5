// The frame of the page: the bar (tabs, project chip, status line, version label), the home
// placeholder and the workspace view's empty panel, and the start-up sequence.
import { invoke, listen, version } from "./bridge.js";
import { chipText, downloadNotice, noticeIsError, projectLabel, runtimeTooltip } from "./frame-text.js";
import { drawIcons } from "./icons.js";
import { fill, filledBy, hooks } from "./hooks.js";

const $ = (id) => document.getElementById(id);

let currentView = "home";
let emptyBodyHtml = "";
let downloadTimer = null;

// What the workspace part provides; until it registers, the workspace view only shows its empty panel.
const workspace = hooks("frame.js workspace", {
  open_workspace: filledBy("workspace.js", () => showView("workspace")),
  activate_workspace: filledBy("workspace.js", () => {
    setProjectChip(null);
    showEmptyWorkspace("열린 작업 공간이 없어요", { html: emptyBodyHtml }, true);
  }),
});

export function useWorkspace(parts) {
  fill(workspace, parts);
}

export function getCurrentView() {
  return currentView;
}

// The initial markup of the empty panel's body, for restoring it.
export function emptyWorkspaceBody() {
  return emptyBodyHtml;
}

// Sends one line to the program's event log; logging never disturbs the page.
export function logUiEvent(message) {
  return invoke("log_ui_event", { message }).catch(() => {});
}

// The one writer of the status line. A null text clears the line only when it shows the same kind.
export function notice(kind, text, title = "") {
  const el = $("status");
  if (text == null) {
    if (el.dataset.kind !== kind) return;
    el.hidden = true;
    el.textContent = "";
    el.title = "";
    delete el.dataset.kind;
    el.classList.remove("err");
    return;
  }
  el.dataset.kind = kind;
  el.textContent = text;
  el.title = title ?? "";
  el.classList.toggle("err", noticeIsError(kind, text));
  el.hidden = false;
}

export async function showView(view) {
  currentView = view;
  for (const tab of document.querySelectorAll("#tabs .tab")) {
    tab.classList.toggle("active", tab.dataset.view === view);
  }
  $("home-view").hidden = view !== "home";
  $("workspace-view").hidden = view !== "workspace";
  await invoke("set_view", { view }).catch(() => {});
  if (view === "workspace") await workspace.activate_workspace();
}

// The empty panel with a title, a body and the "홈으로" button shown or not. The body is text,
// or { html } for the page's own markup; text from the program never becomes markup.
export function showEmptyWorkspace(title, body, showButton) {
  $("workspace-empty-title").textContent = title;
  const bodyEl = $("workspace-empty-body");
  if (body && typeof body === "object") bodyEl.innerHTML = body.html;
  else bodyEl.textContent = body ?? "";
  $("go-home").hidden = !showButton;
  $("workspace-empty").hidden = false;
  $("workspace-open").hidden = true;
}

// The chip names the open workspace ({projectName, activityName}); null hides it.
export function setProjectChip(info) {
  const chip = $("project-chip");
  if (!info) {
    chip.hidden = true;
    chip.textContent = "";
    chip.title = "";
    return;
  }
  const text = chipText(info);
  chip.textContent = text;
  chip.title = "작업 공간: " + text;
  chip.hidden = false;
}

export function onProjectOpened(project) {
  const view = project ? project.view : "home";
  logUiEvent("link-opened " + projectLabel(project) + " view=" + view);
  notice("link", null);
  notice("server", null);
  if (project && project.view === "workspace" && project.activity) return workspace.open_workspace();
  return showView("home");
}

export function onLinkRejected(rejection) {
  notice("link", rejection ? rejection.notice : null, (rejection && rejection.error) || "");
}

export function onHomeServer(report) {
  if (report && report.reachable === false) {
    notice(
      "server",
      report.server + "에 연결할 수 없어요",
      "홈 서버가 응답하지 않아요. 네트워크를 확인한 뒤 홈을 다시 눌러 주세요.",
    );
  } else {
    notice("server", null);
  }
}

export function onDownload(report) {
  const { text, clears } = downloadNotice(report && report.state, report && report.name);
  if (downloadTimer !== null) clearTimeout(downloadTimer);
  downloadTimer = null;
  notice("download", text);
  if (clears) {
    downloadTimer = setTimeout(() => {
      downloadTimer = null;
      notice("download", null);
    }, 8000);
  }
}

function onTabClick(e) {
  const view = e.currentTarget.dataset.view;
  if (view === "home" && currentView === "home") invoke("go_home").catch(() => {});
  else showView(view);
}

async function prepareRuntime() {
  try {
    const info = await invoke("runtime_prepare");
    notice("runtime-busy", null);
    $("version").title = runtimeTooltip(info);
    return info;
  } catch (e) {
    notice("runtime", "실행 환경 준비 실패: " + String(e));
    return null;
  }
}

// The promise of the one runtime preparation; the workspace part waits for it before opening.
export let runtime_ready = null;

// Runs once when the page loads. Resolves when the start-up calls have been made (not answered).
export function startFrame() {
  drawIcons();
  currentView = "home";
  emptyBodyHtml = $("workspace-empty-body").innerHTML;

  for (const tab of document.querySelectorAll("#tabs .tab")) tab.addEventListener("click", onTabClick);
  $("go-home").addEventListener("click", () => showView("home"));
  $("project-chip").addEventListener("click", () => showView("workspace"));

  listen("project-opened", onProjectOpened);
  listen("link-rejected", onLinkRejected);

  // Links handled before the page listened are only known to the program: ask for them.
  invoke("current_project")
    .then(async (project) => {
      if (project) onProjectOpened(project);
      onLinkRejected(await invoke("link_rejection"));
    })
    .catch(() => {});

  listen("home-server", onHomeServer);
  listen("download", onDownload);

  Promise.resolve()
    .then(version)
    .then((v) => {
      $("version").textContent = "Vornix desktop v" + v;
    })
    .catch(() => {});
  // The label's click belongs to the updater's part (update.js).

  runtime_ready = prepareRuntime();
  return runtime_ready;
}
