// The import panel of the chat card: the team's saved outputs of the project's other activities
// and the files linked from this computer, ticked into the activity's pending attachments; and
// files dropped onto the workspace view, linked and attached at once. Everything the panel shows
// of names, paths, previews and messages is set as text.
import { invoke, listen } from "./bridge.js";
import { el } from "./dom.js";
import { errorText } from "./error-text.js";
import { icon } from "./icons.js";
import "./styles/import-panel.css";

const TEAM_ONLY =
  "팀 작업에서는 리더 노트북의 AI가 일해서, 내 컴퓨터의 파일은 리더만 연결할 수 있어요. 필요한 파일은 리더에게 전해 주세요.";
const FILES_EMPTY =
  "워드·한글·PDF 문서, 엑셀·CSV, 이미지 같은 파일을 연결하면 AI가 읽고 필요한 내용을 뽑아 써요. 파일은 제자리에 그대로 있고, 앱에 파일 자체가 필요할 때만(예: DB에 넣을 데이터, 화면에 " +
    "쓸 이미지) AI가 작업 폴더로 복사해요. 채팅에 파일을 끌어다 놓아도 돼요.";
const OUTPUTS_EMPTY = "이 프로젝트의 브레인스토밍, 문서, 화면 설계 활동에서 팀이 저장한 내용이 여기에 나와요.";
const KINDS = {
  brainstorm: { label: "브레인스토밍", tone: "amber" },
  document: { label: "문서", tone: "green" },
  design: { label: "화면 설계", tone: "magenta" },
};

function lastDot(name) {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? dot : -1;
}

// "XLSX" for report.xlsx; "파일" without an extension.
export function extensionLabel(name) {
  const dot = lastDot(name);
  return dot < 0 ? "파일" : name.slice(dot + 1).toUpperCase();
}

export function sizeText(bytes) {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1048576) return `${Math.round(bytes / 1024)} KB`;
  return `${(bytes / 1048576).toFixed(1)} MB`;
}

// The two folders above the file, the user's home folder written as "~".
export function shortFolder(path) {
  const slashed = String(path).replace(/\\/g, "/").replace(/^([A-Za-z]:)?\/(users|home)\/[^/]+/i, "~");
  const parts = slashed.split("/").filter((p) => p !== "");
  return parts.slice(Math.max(0, parts.length - 3), parts.length - 1).join("/");
}

// A Korean short month and day ("3월 1일").
export function shortDate(value) {
  const date = new Date(value);
  return Number.isNaN(date.getTime()) ? "" : date.toLocaleDateString("ko-KR", { month: "short", day: "numeric" });
}

// Solo, connecting and the team's leader may link files; a team member may not.
export function mayLinkFiles(team) {
  return !(team && team.mode === "team" && team.role !== "leader");
}

// host: { panel, button, overlay, input } elements and the chat card's hooks:
//   current() -> the shown activity {key, dir} or null; view() -> "workspace" | "home";
//   team(key) -> the activity's team record {mode, role} or undefined;
//   attachments(key) -> the pending list; setAttachments(key, list); redrawChips(key);
//   addChatLine(key, {role, content}).
export function createImportPanel(host) {
  let openFor = null; // the activity record the panel is open for
  let keys = []; // the selection, in insertion order
  let records = new Map();
  let filesSection = null;
  let outputsSection = null;
  let confirm = null;

  const isOpenFor = (activity) => openFor !== null && activity !== null && openFor.key === activity.key;
  const may = (activity) => mayLinkFiles(host.team(activity.key));

  function select(key, on) {
    keys = keys.filter((k) => k !== key);
    if (on) keys.push(key);
    updateConfirm();
  }
  function updateConfirm() {
    if (confirm) confirm.textContent = keys.length > 0 ? `가져오기 (${keys.length})` : "가져오기";
  }

  function item(key, record, { disabled = false, title } = {}) {
    records.set(key, record);
    const row = el("label", "import-item");
    if (title !== undefined) row.title = title;
    const box = el("input");
    box.type = "checkbox";
    box.checked = !disabled && keys.includes(key);
    box.disabled = disabled;
    box.addEventListener("change", () => select(key, box.checked));
    const body = el("div", "import-item-body");
    row.append(box, body);
    return { row, body };
  }

  function drawOutputs(state) {
    if (!outputsSection) return;
    const list = outputsSection.querySelector(".import-list");
    list.replaceChildren();
    if (state.loading) return list.append(el("p", "import-note", "팀이 저장한 활동 결과를 불러오는 중…"));
    if (state.error !== undefined) return list.append(el("p", "import-error", `가져올 수 없어요: ${state.error}`));
    if (state.outputs.length === 0) return list.append(el("p", "import-note", OUTPUTS_EMPTY));
    for (const o of state.outputs) {
      const key = "p:" + o.activityId;
      const source = { from: "project", activityId: o.activityId, title: o.activityTitle, type: o.activityType };
      const { row, body } = item(key, source);
      const kind = KINDS[o.activityType] || { label: String(o.activityType), tone: "" };
      const head = el("div", "import-item-title");
      head.append(el("span", `import-badge ${kind.tone}`, kind.label), el("span", "import-name", o.activityTitle));
      const chars = Number(o.chars).toLocaleString("ko-KR");
      body.append(head, el("div", "import-meta", `${o.sessionTitle} · ${shortDate(o.updatedAt)} 저장 · ${chars}자`));
      if (o.preview !== undefined && o.preview !== null)
        body.append(el("div", "import-preview", String(o.preview).replace(/\s+/g, " ")));
      list.append(row);
    }
  }

  function drawFiles(activity, state) {
    if (!filesSection) return;
    const head = filesSection.querySelector(".import-section-head");
    const list = filesSection.querySelector(".import-list");
    head.querySelector(".import-pick")?.remove();
    list.replaceChildren();
    if (!may(activity)) return list.append(el("p", "import-note", TEAM_ONLY));
    const pick = el("button", "import-pick", "파일 연결…");
    pick.type = "button";
    pick.title = "워드·한글·PDF·PPT 문서, 엑셀·CSV, 이미지 등";
    pick.prepend(icon("file-plus"));
    pick.addEventListener("click", () => pickFiles(activity, pick));
    head.append(pick);
    if (state.error !== undefined) return list.append(el("p", "import-error", `파일 목록을 읽지 못했어요: ${state.error}`));
    const files = state.files || [];
    if (files.length === 0) list.append(el("p", "import-note", FILES_EMPTY));
    for (const f of files) {
      const key = "f:" + f.name;
      if (!f.exists) keys = keys.filter((k) => k !== key);
      const { row, body } = item(key, { from: "file", name: f.name }, { disabled: !f.exists, title: f.path });
      const title = el("div", "import-item-title");
      const remove = el("button", "import-remove");
      remove.type = "button";
      remove.title = "연결 해제 (파일은 지워지지 않아요)";
      remove.setAttribute("aria-label", `${f.name} 연결 해제`);
      remove.append(icon("x"));
      remove.addEventListener("click", (e) => {
        e.preventDefault(); // the row's box stays as it is
        e.stopPropagation();
        removeLink(activity, f.name);
      });
      title.append(el("span", "import-badge sky", extensionLabel(f.name)), el("span", "import-name", f.name), remove);
      body.append(title);
      if (f.exists) {
        const parts = [shortFolder(f.path)];
        if (f.size !== null && f.size !== undefined) parts.push(sizeText(f.size));
        if (f.modified) parts.push(`${shortDate(f.modified)} 수정`);
        body.append(el("div", "import-meta", parts.filter((p) => p).join(" · ")));
      } else {
        body.append(el("div", "import-meta import-missing", `파일을 찾을 수 없어요 (옮겨졌거나 지워졌어요): ${f.path}`));
      }
      list.append(row);
    }
    if (state.skipped && state.skipped.length > 0)
      list.append(el("p", "import-skipped", `연결하지 못한 파일: ${state.skipped.join(" · ")}`));
    updateConfirm();
  }

  async function pickFiles(activity, button) {
    button.disabled = true;
    try {
      const reply = await invoke("links_pick", { dir: activity.dir });
      if (!isOpenFor(activity)) return;
      for (const name of reply.added || []) if (!keys.includes("f:" + name)) keys.push("f:" + name);
      updateConfirm();
      drawFiles(activity, { files: reply.files, skipped: reply.skipped });
    } catch (e) {
      if (isOpenFor(activity)) drawFiles(activity, { error: errorText(e) });
    }
  }

  async function removeLink(activity, name) {
    try {
      const reply = await invoke("links_remove", { dir: activity.dir, name });
      const key = "f:" + name;
      keys = keys.filter((k) => k !== key);
      const pending = host.attachments(activity.key).filter((a) => !(a.from === "file" && a.name === name));
      host.setAttachments(activity.key, pending);
      host.redrawChips(activity.key);
      updateConfirm();
      if (isOpenFor(activity)) drawFiles(activity, { files: reply.files });
    } catch (e) {
      if (isOpenFor(activity)) drawFiles(activity, { error: errorText(e) });
    }
  }

  function section(title) {
    const node = el("section", "import-section");
    const head = el("div", "import-section-head");
    head.append(el("h3", null, title));
    node.append(head, el("div", "import-list"));
    return node;
  }

  function closeImport() {
    openFor = null;
    keys = [];
    records = new Map();
    filesSection = outputsSection = confirm = null;
    host.panel.replaceChildren();
    host.panel.hidden = true;
  }

  async function open(activity) {
    openFor = activity;
    host.panel.hidden = false;
    keys = [];
    records = new Map();
    for (const a of host.attachments(activity.key)) {
      const key = a.from === "file" ? "f:" + a.name : "p:" + a.activityId;
      if (!keys.includes(key)) keys.push(key);
      records.set(key, a);
    }
    const head = el("div", "import-head");
    head.append(el("h2", null, "가져오기"), el("p", null, "고른 자료가 다음 메시지와 함께 AI에게 가요. AI가 내용을 읽고 반영해요."));
    const scroller = el("div", "import-scroll");
    outputsSection = section("이 프로젝트의 활동 결과");
    filesSection = section("내 컴퓨터의 파일");
    scroller.append(outputsSection, filesSection);
    const foot = el("div", "import-foot");
    const cancel = el("button", "import-cancel", "취소");
    cancel.type = "button";
    cancel.addEventListener("click", closeImport);
    confirm = el("button", "import-confirm");
    confirm.type = "button";
    confirm.addEventListener("click", () => {
      const chosen = keys.filter((k) => records.has(k)).map((k) => records.get(k));
      host.setAttachments(activity.key, chosen);
      host.redrawChips(activity.key);
      closeImport();
      host.input.focus();
    });
    foot.append(cancel, confirm);
    host.panel.replaceChildren(head, scroller, foot);
    updateConfirm();
    drawOutputs({ loading: true });
    drawFiles(activity, { files: [] });

    invoke("links_list", { dir: activity.dir }).then(
      (reply) =>
        isOpenFor(activity) && openFor === activity && may(activity) && drawFiles(activity, { files: reply.files }),
      (e) =>
        isOpenFor(activity) && openFor === activity && may(activity) && drawFiles(activity, { error: errorText(e) }),
    );
    try {
      const reply = await invoke("project_outputs", { activityId: activity.key });
      if (openFor === activity) drawOutputs({ outputs: (reply && reply.outputs) || [] });
    } catch (e) {
      if (openFor === activity) drawOutputs({ error: errorText(e) });
    }
  }

  // The import button: toggles the panel for the activity shown.
  function openImport() {
    const activity = host.current();
    if (!activity) return;
    if (isOpenFor(activity)) return closeImport();
    closeImport();
    return open(activity);
  }

  // The page drew the workspace of an activity: a panel open for another one closes.
  function onActivityShown(key) {
    if (openFor && openFor.key !== key) closeImport();
  }

  async function handleDragDrop(payload) {
    const activity = host.current();
    if (host.view() !== "workspace" || !activity) return;
    const allowed = may(activity);
    if (payload.type === "enter" || payload.type === "over") {
      host.overlay.hidden = false;
      host.overlay.classList.toggle("blocked", !allowed);
      host.overlay.textContent = allowed ? "여기에 놓으면 AI에게 파일을 연결해요" : "내 컴퓨터의 파일은 팀 리더만 연결할 수 있어요";
      return;
    }
    host.overlay.hidden = true;
    const paths = payload.type === "drop" ? payload.paths || [] : [];
    if (paths.length === 0) return;
    if (!allowed) return host.addChatLine(activity.key, { role: "notice", content: TEAM_ONLY });
    try {
      const reply = await invoke("links_add", { dir: activity.dir, paths });
      const pending = [...host.attachments(activity.key)];
      for (const name of reply.added || [])
        if (!pending.some((a) => a.from === "file" && a.name === name)) pending.push({ from: "file", name });
      host.setAttachments(activity.key, pending);
      host.redrawChips(activity.key);
      if (reply.skipped && reply.skipped.length > 0)
        host.addChatLine(activity.key, { role: "notice", content: `연결하지 못한 파일이 있어요: ${reply.skipped.join(" · ")}` });
      if (isOpenFor(activity)) {
        closeImport();
        open(activity);
      }
      host.input.focus();
    } catch (e) {
      host.addChatLine(activity.key, { role: "error", content: `파일을 연결하지 못했어요: ${errorText(e)}` });
    }
  }

  // Escape and a press outside the panel and its button close it.
  document.addEventListener("keydown", (e) => {
    if (e.key === "Escape" && openFor) closeImport();
  });
  document.addEventListener("mousedown", (e) => {
    if (openFor && !host.panel.contains(e.target) && !host.button.contains(e.target)) closeImport();
  });
  host.button.addEventListener("click", () => openImport());
  const stopListening = listen("drag-drop", (payload) => handleDragDrop(payload));

  const isOpenForKey = (key) => openFor?.key === key;
  return { openImport, closeImport, onActivityShown, handleDragDrop, isOpenFor: isOpenForKey, stopListening };
}
