// The chat card: the conversation with the agent for the shown activity, sending, the live run
// from the "agent" events, questions, stop, undo, clear, modes and the restored conversation.
// Text from the model, tools, the platform or files is set as text everywhere but in the cleaned
// markdown of assistant and thinking rows.
import DOMPurify from "dompurify";
import "katex/dist/katex.min.css";
import "highlight.js/styles/github-dark.css";
import { invoke, listen } from "./bridge.js";
import { el } from "./dom.js";
import {
  MODES,
  MODE_LABELS,
  TEXTS,
  composeMessage,
  emptyLogText,
  errorEventText,
  keepEvent,
  markdownHtml,
  modeHint,
  modeTip,
  placeholderText,
  queueText,
  restoreEntries,
  sendFailedText,
  takeEvents,
  thinkingLabel,
  thinkingSeconds,
  thinkingTopic,
  toolLabel,
  undoDoneText,
  undoFailedText,
} from "./chat-text.js";
import { getCurrentView, logUiEvent } from "./frame.js";
import { icon } from "./icons.js";
import { createImportPanel } from "./import-panel.js";
import { baseSystemPrompt } from "./system-prompt.js";
import { current_workspace, useWorkspaceParts, workspace_record } from "./workspace.js";
import { CHAT_MODE_KEY } from "./workspace-text.js";
import "./styles/chat.css";

const errorText = (e) => (typeof e === "string" ? e : e && e.message ? e.message : String(e));

// ---- Hooks of the team part; until it registers, every workspace is solo ------------------------

const kept = new Map();
const team = {
  // "solo", "connecting" or "team" for the record.
  connection: (record) => "solo",
  teamName: (record) => "",
  role: (record) => null,
  leaderName: (record) => null,
  // Whether this laptop's order of the record's team is running, and stopping it.
  ownOrderRunning: (record) => false,
  cancelOwnOrder: (record) => {},
  // A message in team mode becomes a team order.
  sendOrder: (record, text) => {},
  // Whether an order's run with this id is followed; the workspace record of its activity.
  followsRun: (id) => false,
  orderRecord: (id) => null,
  handleOrderEvent: (event) => {},
  // The wait chip's text in team mode (null: hidden), and the panel drawn after the card's chrome.
  waitText: (record) => null,
  drawPanel: (record) => {},
  // Team mode draws its order list into the log; answers whether it did.
  drawLog: (record, log) => false,
  // Events of ids the page does not follow yet.
  keepEvent: (event) => keepEvent(kept, event),
  takeEvents: (id) => takeEvents(kept, id),
};

export function useChatTeam(more) {
  Object.assign(team, more);
}

// ---- Run ids -----------------------------------------------------------------------------------

// Run ids start at a random value per page load, so that a run still going from before a reload,
// or a stale cancel mark, never meets a new run with the same number. Team order runs use 2^30 up.
const RUN_ID_LIMIT = 2 ** 30;
let lastRunId = (() => {
  const a = new Uint32Array(1);
  crypto.getRandomValues(a);
  return a[0] % RUN_ID_LIMIT;
})();

function nextRunId() {
  lastRunId = (lastRunId % (RUN_ID_LIMIT - 1)) + 1;
  return lastRunId;
}

// Run id -> the chat record that follows it.
const followed = new Map();

// ---- The card ----------------------------------------------------------------------------------

function button(className, text, iconName) {
  const b = el("button", className);
  b.type = "button";
  if (iconName) b.append(icon(iconName));
  if (text !== undefined) b.append(el("span", null, text));
  return b;
}

function setButton(b, iconName, text) {
  b.replaceChildren(icon(iconName), el("span", null, text));
}

const card = el("section", "card chat-card");
card.id = "chat-card";
const head = el("header", "chat-head");
const titles = el("div", "chat-titles");
const title = el("strong", "chat-title", "AI 채팅");
title.id = "chat-title";
const subtitle = el("span", "chat-subtitle");
subtitle.id = "chat-sub";
titles.append(title, subtitle);
const undoButton = button("btn-ghost chat-undo", "Undo", "undo");
undoButton.title = "AI의 마지막 변경 되돌리기";
undoButton.id = "chat-undo";
undoButton.hidden = true;
const clearButton = button("btn-ghost chat-clear", "Clear", "trash");
clearButton.id = "chat-clear";
clearButton.title = "Clear";
head.append(titles, el("span", "spacer"), undoButton, clearButton);

const log = el("div", "chat-log");
log.id = "chat-log";
const dropZone = el("div");
dropZone.id = "chat-drop";
dropZone.hidden = true;
const importPanel = el("div");
importPanel.id = "import-panel";
importPanel.setAttribute("role", "dialog");
importPanel.setAttribute("aria-label", "가져오기");
importPanel.hidden = true;

const inputBar = el("div", "chat-input mode-build");
inputBar.id = "chat-input-bar";
const chips = el("div", "chat-chips");
const textArea = el("textarea", "chat-text");
textArea.id = "chat-text";
textArea.rows = 1;
textArea.placeholder = TEXTS.placeholderStart;
const foot = el("div", "chat-foot");
const modeGroup = el("div", "chat-modes");
modeGroup.id = "chat-mode";
modeGroup.setAttribute("role", "radiogroup");
modeGroup.setAttribute("aria-label", "AI 모드");
const modeButtons = {};
for (const mode of MODES) {
  const b = button("chat-mode chat-mode-btn", MODE_LABELS[mode]);
  b.dataset.mode = mode;
  b.setAttribute("role", "radio");
  b.setAttribute("aria-checked", String(mode === "build"));
  b.addEventListener("click", () => chooseMode(mode));
  modeButtons[mode] = b;
  modeGroup.append(b);
}
const hint = el("span", "chat-hint", modeHint("build", false));
hint.id = "chat-mode-hint";
const queue = el("span", "chat-queue");
queue.id = "chat-wait";
queue.hidden = true;
const importButton = button("btn-ghost chat-import", "가져오기", "paperclip");
const sendButton = button("chat-send", "Send", "send");
sendButton.id = "chat-send";
foot.append(modeGroup, hint, queue, el("span", "spacer"), importButton, sendButton);
inputBar.append(importPanel, chips, textArea, foot);
card.append(head, log, dropZone, inputBar);

function mountCard() {
  const cards = document.getElementById("workspace-cards");
  if (cards && !card.isConnected) cards.append(card);
}
mountCard();

const shown = () => current_workspace();
const isShown = (record) => record !== null && record === shown();

// ---- Drawing -----------------------------------------------------------------------------------

// Entry -> its row, for the shown chat only.
let rows = new Map();
const dirty = new Set();
let frameAsked = false;

function clean(html) {
  return DOMPurify.sanitize(html, {
    USE_PROFILES: { html: true, svg: true },
    FORBID_TAGS: ["style", "form", "input", "button", "textarea", "select", "img", "picture", "video", "audio", "iframe", "object", "embed"],
    FORBID_ATTR: ["srcset", "action", "formaction"],
  });
}

// Markdown as cleaned HTML, ready for the page.
export function safeMarkdownHtml(text) {
  return clean(markdownHtml(text));
}

function markdownInto(node, text) {
  node.innerHTML = safeMarkdownHtml(text);
}

function addCopyButtons(bubble) {
  for (const pre of bubble.querySelectorAll("pre")) {
    const wrap = el("div", "code-block");
    pre.replaceWith(wrap);
    const copy = button("code-copy", undefined);
    copy.textContent = "Copy";
    copy.addEventListener("click", async () => {
      const code = pre.querySelector("code") || pre;
      try {
        await navigator.clipboard.writeText(code.textContent);
        copy.textContent = "Copied";
      } catch {
        copy.textContent = "Copy failed";
      }
      setTimeout(() => (copy.textContent = "Copy"), 1200);
    });
    wrap.append(pre, copy);
  }
}

function foldingRow(entry, className, summaryParts, body) {
  const row = el("details", `chat-row ${className}`);
  row.open = !!entry.open;
  row.addEventListener("toggle", () => (entry.open = row.open));
  const summary = el("summary");
  summary.append(icon("chevron-right"), ...summaryParts);
  row.append(summary, body);
  return row;
}

function drawUser(entry) {
  const row = el("div", "chat-row user");
  const bubble = el("div", "bubble");
  if (entry.mode === "plan" || entry.mode === "off") bubble.append(el("span", `badge ${entry.mode}`, entry.mode === "plan" ? "Plan" : "대화"));
  bubble.append(el("span", "bubble-text", entry.content));
  row.append(bubble);
  return row;
}

function drawAssistant(entry, pending) {
  const row = el("div", "chat-row assistant");
  if (pending) row.classList.add("pending");
  const bubble = el("div", "bubble markdown");
  markdownInto(bubble, entry.content);
  addCopyButtons(bubble);
  row.append(el("div", "chat-name", "AI"), bubble);
  return row;
}

function drawTool(entry) {
  const { icon: toolIcon, label } = toolLabel(entry.name, entry.args);
  const state = entry.running ? "running" : entry.ok ? "ok" : "failed";
  const status = icon(entry.running ? "loader" : entry.ok ? "check" : "circle-alert");
  status.classList.add("tool-status", state);
  const output = el("pre", "tool-output", entry.running ? "…" : entry.output !== "" ? entry.output : "(no output)");
  const row = foldingRow(entry, `tool ${state}`, [icon(toolIcon), el("span", "tool-label", label), status], output);
  return row;
}

function drawThinking(entry) {
  const body = el("div", "thinking-body markdown");
  markdownInto(body, entry.content);
  const parts = [icon("brain"), el("span", "thinking-label", thinkingLabel(entry)), el("span", "thinking-topic", thinkingTopic(entry.content))];
  return foldingRow(entry, `thinking${entry.running ? " running" : ""}`, parts, body);
}

function drawQuestion(entry, record) {
  const row = el("div", "chat-row question");
  const bubble = el("div", "bubble");
  bubble.append(el("div", "question-text", entry.content));
  const options = el("div", "question-options");
  entry.picked ||= [];
  // Without a record (a team order's steps) the question is only shown: answers go as new orders.
  const locked = () => !record || entry.answered || record.streaming !== null;
  entry.options.forEach((option, i) => {
    const o = option && typeof option === "object" ? option : { label: option };
    const label = typeof o.label === "string" ? o.label : String(o.label ?? "");
    const b = el("button", "question-option");
    b.type = "button";
    b.disabled = !record || entry.answered;
    b.append(el("span", "option-label", label));
    if (o.description !== undefined && o.description !== null && o.description !== "")
      b.append(el("span", "option-description", String(o.description)));
    if (entry.picked.includes(i)) b.classList.add("picked");
    b.addEventListener("click", () => {
      if (locked()) return;
      if (!entry.multiple) return answerQuestion(record, entry, label);
      entry.picked = entry.picked.includes(i) ? entry.picked.filter((k) => k !== i) : [...entry.picked, i];
      b.classList.toggle("picked", entry.picked.includes(i));
    });
    options.append(b);
  });
  bubble.append(options);
  if (entry.multiple && record) {
    const submit = button("question-submit", TEXTS.questionSubmit);
    submit.disabled = entry.answered;
    submit.addEventListener("click", () => {
      if (locked() || entry.picked.length === 0) return;
      const labels = [...entry.picked].sort((a, b) => a - b).map((i) => {
        const o = entry.options[i];
        return o && typeof o === "object" ? String(o.label ?? "") : String(o);
      });
      answerQuestion(record, entry, labels.join(", "));
    });
    bubble.append(submit);
  }
  if (!entry.answered && record) bubble.append(el("div", "question-hint", TEXTS.questionHint));
  row.append(el("div", "chat-name", "AI"), bubble);
  return row;
}

// One chat entry's element; streaming marks the assistant message still being written. The record
// is the solo chat's, for answering questions; the order list draws without one.
export function renderChatEntry(entry, streaming = false, record = null) {
  switch (entry.role) {
    case "user":
      return drawUser(entry);
    case "assistant":
      return drawAssistant(entry, streaming);
    case "tool":
      return drawTool(entry);
    case "thinking":
      return drawThinking(entry);
    case "question":
      return drawQuestion(entry, record);
    default: {
      const row = el("div", `chat-row ${entry.role === "error" ? "error" : "notice"}`);
      row.append(el("div", "bubble", typeof entry.content === "string" ? entry.content : ""));
      return row;
    }
  }
}

function drawEntry(entry, record) {
  return renderChatEntry(entry, !!record.streaming && record.streaming.assistant === entry, record);
}

const nearEnd = () => log.scrollHeight - log.scrollTop - log.clientHeight <= 80;
const scrollToEnd = () => (log.scrollTop = log.scrollHeight);

function heldRow(text) {
  const row = el("div", "chat-row user held");
  const bubble = el("div", "bubble");
  bubble.append(el("span", "bubble-text", text));
  const note = el("div", "held-note order-status queued");
  note.append(icon("clock"), el("span", null, TEXTS.heldBubble));
  row.append(bubble, note);
  return row;
}

// The whole log of the record.
// What the log was last built for: the record and its page mode.
let logFor = { record: null, mode: null };

export function logShows() {
  return logFor;
}

function drawLog(record) {
  rows = new Map();
  log.replaceChildren();
  const conn = team.connection(record);
  logFor = { record, mode: conn };
  if (conn === "team" && team.drawLog(record, log)) return scrollToEnd();
  if (record.chat.length === 0 && record.held === null) {
    log.append(el("p", "chat-empty", emptyLogText(record.mode, record.info.activityName)));
    return;
  }
  for (const entry of record.chat) {
    const row = drawEntry(entry, record);
    rows.set(entry, row);
    log.append(row);
  }
  if (record.held !== null) log.append(heldRow(record.held));
  scrollToEnd();
}

// A new entry at the end of the record's log.
function addEntry(record, entry) {
  record.chat.push(entry);
  if (!isShown(record)) return;
  if (record.chat.length === 1 || log.querySelector(".chat-empty")) return renderCard(record);
  const wasNear = nearEnd();
  const row = drawEntry(entry, record);
  rows.set(entry, row);
  const held = log.querySelector(".held");
  if (held) held.before(row);
  else log.append(row);
  if (wasNear) scrollToEnd();
}

function redrawEntry(record, entry) {
  if (!isShown(record)) return;
  const old = rows.get(entry);
  if (!old) return;
  const wasNear = nearEnd();
  const row = drawEntry(entry, record);
  old.replaceWith(row);
  rows.set(entry, row);
  if (wasNear) scrollToEnd();
}

function removeEntry(record, entry) {
  record.chat = record.chat.filter((e) => e !== entry);
  if (!isShown(record)) return;
  rows.get(entry)?.remove();
  rows.delete(entry);
}

// Text and thinking pieces: redrawn together at the next frame, only for the chat on screen.
function scheduleRedraw(record, entry) {
  dirty.add({ record, entry });
  if (frameAsked) return;
  frameAsked = true;
  requestAnimationFrame(() => {
    frameAsked = false;
    const jobs = [...dirty];
    dirty.clear();
    const done = new Set();
    for (const { record, entry } of jobs) {
      if (done.has(entry) || !isShown(record) || !record.chat.includes(entry)) continue;
      done.add(entry);
      redrawEntry(record, entry);
    }
  });
}

function isRunShown(record) {
  if (team.connection(record) === "team") return team.ownOrderRunning(record);
  return record.mode !== "off" && record.streaming !== null;
}

const isBlank = (record) => textArea.value.trim() === "" && record.attachments.length === 0;

export function renderChrome(record = shown()) {
  if (!record) return;
  const conn = team.connection(record);
  const inTeam = conn === "team";
  const following = record.streaming !== null;
  title.textContent = inTeam ? "팀 작업" : "AI 채팅";
  subtitle.textContent = inTeam ? team.teamName(record) || "" : "";
  clearButton.hidden = inTeam;
  clearButton.disabled = following || record.chat.length === 0;
  undoButton.hidden = inTeam || !record.canUndo;
  undoButton.disabled = following || !!record.undoing;
  const q = inTeam ? team.waitText(record) : queueText(record.waiting ?? null);
  queue.hidden = q === null;
  queue.textContent = q ?? "";
  const stop = isRunShown(record) && isBlank(record);
  setButton(sendButton, stop ? "square" : "send", stop ? "Stop" : "Send");
  sendButton.classList.toggle("stop", stop);
  sendButton.disabled = conn === "connecting" && record.held !== null && !following;
  const soloFollowing = !inTeam && following;
  for (const mode of MODES) {
    const b = modeButtons[mode];
    const locked = soloFollowing && mode !== "off";
    b.disabled = locked;
    b.title = locked ? TEXTS.modeLocked : modeTip(mode, inTeam);
    b.classList.toggle("active", record.mode === mode);
    b.setAttribute("aria-checked", String(record.mode === mode));
  }
  hint.textContent = modeHint(record.mode, inTeam);
  textArea.placeholder = placeholderText(record.mode, { connection: conn, role: team.role(record), leader: team.leaderName(record) });
  inputBar.classList.remove("mode-off", "mode-plan", "mode-build", "plan", "off");
  inputBar.classList.add(`mode-${record.mode}`);
  if (record.mode !== "build") inputBar.classList.add(record.mode);
  team.drawPanel(record);
}

function drawChips(record) {
  chips.replaceChildren();
  for (const a of record.attachments) {
    const chip = el("span", "chat-chip");
    chip.append(icon("paperclip"), el("span", null, a.from === "file" ? a.name : a.title));
    const remove = button("chip-remove", undefined, "x");
    remove.setAttribute("aria-label", "빼기");
    remove.addEventListener("click", () => {
      record.attachments = record.attachments.filter((x) => x !== a);
      drawChips(record);
      renderChrome(record);
    });
    chip.append(remove);
    chips.append(chip);
  }
  chips.hidden = record.attachments.length === 0;
}

// The whole card for the record.
export function renderCard(record = shown()) {
  mountCard();
  if (!record) return;
  drawLog(record);
  drawChips(record);
  renderChrome(record);
}

// ---- Sending -----------------------------------------------------------------------------------

function resizeInput() {
  textArea.style.height = "auto";
  textArea.style.height = `${textArea.scrollHeight}px`;
}

// A message that could not go out comes back into the input, when that record is on screen and its
// input is empty.
export function restoreInput(record, text) {
  if (!isShown(record) || textArea.value.trim() !== "") return;
  textArea.value = text;
  resizeInput();
  renderChrome(record);
}

function submit() {
  const record = shown();
  if (!record) return;
  const conn = team.connection(record);
  const blank = isBlank(record);
  if (blank && conn === "team") {
    if (team.ownOrderRunning(record)) team.cancelOwnOrder(record);
    return;
  }
  if (blank && record.mode !== "off" && record.streaming !== null) {
    invoke("agent_cancel", { id: record.streaming.id }).catch(() => {});
    return;
  }
  if (blank) return;
  if (conn === "connecting" && record.held !== null) return;
  const message = composeMessage(textArea.value, record.attachments);
  textArea.value = "";
  textArea.style.height = "";
  record.attachments = [];
  drawChips(record);
  handOn(record, message);
  renderChrome(record);
}

// Hands a message on by the workspace's connection mode.
function handOn(record, message) {
  const conn = team.connection(record);
  if (conn === "team") return team.sendOrder(record, message);
  if (conn === "connecting") {
    record.held = message;
    if (isShown(record)) renderCard(record);
    return;
  }
  soloSend(record, message);
}

// The team part calls this when a team state ended the connecting: the held message goes on.
export function releaseHeld(record) {
  const message = record.held;
  if (message === null) return;
  record.held = null;
  if (isShown(record)) renderCard(record);
  handOn(record, message);
}

function follow(record, id) {
  record.streaming = { id, assistant: null, thinking: null };
  followed.set(id, record);
}

async function soloSend(record, message) {
  if (record.mode === "off") {
    addEntry(record, { role: "user", content: message, mode: "off" });
    renderChrome(record);
    return;
  }
  const id = nextRunId();
  const entry = { role: "user", content: message };
  if (record.mode === "plan") entry.mode = "plan";
  const sendIt = () =>
    invoke("agent_send", {
      id,
      conversation: record.info.key,
      dir: record.info.dir,
      system: baseSystemPrompt(record.info),
      text: message,
      mode: record.mode,
    });
  if (record.streaming !== null) {
    const earlier = record.streaming.id;
    addEntry(record, entry);
    let answer;
    try {
      answer = await sendIt();
    } catch (e) {
      addEntry(record, { role: "error", content: sendFailedText(errorText(e)) });
      return;
    }
    if (answer === "started") {
      if (record.streaming !== null && record.streaming.id === earlier) {
        closeRunEntries(record);
        follow(record, id);
        renderChrome(record);
      } else if (record.streaming === null) {
        // The earlier run ended while the answer was on its way: follow this one, with what it
        // already sent.
        follow(record, id);
        renderChrome(record);
        for (const event of team.takeEvents(id)) onAgentEvent(event);
      }
    } else if (answer === "queued") {
      addEntry(record, { role: "notice", content: TEXTS.queuedNotice });
    }
    return;
  }
  follow(record, id);
  addEntry(record, entry);
  renderChrome(record);
  try {
    await sendIt();
  } catch (e) {
    if (record.streaming === null || record.streaming.id !== id) return;
    addEntry(record, { role: "error", content: sendFailedText(errorText(e)) });
    record.streaming = null;
    followed.delete(id);
    if (isShown(record)) renderCard(record);
  }
}

function answerQuestion(record, entry, answer) {
  entry.answered = true;
  redrawEntry(record, entry);
  handOn(record, answer);
  renderChrome(record);
}

// ---- Agent events ------------------------------------------------------------------------------

// One run's event handling, shared by the solo chat and the team's followed order runs. run holds
// the run's open pieces ({ assistant, thinking }); surface says where its entries live and draws:
//   entries() -> the run's entry list; add(entry), redraw(entry), remove(entry), later(entry) (redraw
//   at the next frame); scan(text) (the preview picks up addresses); wait(queued), unwait();
//   question(event); changes(event); end() after the run's open entries were closed.
function finishAssistant(run, surface) {
  if (!run.assistant) return;
  const entry = run.assistant;
  run.assistant = null;
  surface.scan(entry.content);
  surface.redraw(entry);
}

function closeThinking(run, surface) {
  if (!run.thinking) return;
  const entry = run.thinking;
  run.thinking = null;
  entry.running = false;
  entry.seconds = thinkingSeconds(entry.start, Date.now());
  surface.redraw(entry);
}

// Closes what the run has open; an assistant entry that is still empty goes.
function closeRunPieces(run, surface) {
  closeThinking(run, surface);
  if (!run.assistant) return;
  if (run.assistant.content === "") {
    const entry = run.assistant;
    run.assistant = null;
    surface.remove(entry);
  } else finishAssistant(run, surface);
}

export function applyRunEvent(run, event, surface) {
  const kind = event.kind;
  if (kind === "wait") return surface.wait(typeof event.queued === "number" ? event.queued : 0);
  surface.unwait();
  const text = typeof event.text === "string" ? event.text : "";
  if (kind === "thinking") {
    if (!run.thinking) {
      finishAssistant(run, surface);
      run.thinking = { role: "thinking", content: "", running: true, start: Date.now(), seconds: 0 };
      surface.add(run.thinking);
    }
    run.thinking.content += text;
    surface.later(run.thinking);
    return;
  }
  closeThinking(run, surface);
  switch (kind) {
    case "text":
      if (!run.assistant) {
        run.assistant = { role: "assistant", content: "" };
        surface.add(run.assistant);
      }
      run.assistant.content += text;
      surface.later(run.assistant);
      return;
    case "tool":
      finishAssistant(run, surface);
      surface.add({
        role: "tool",
        callId: event.callId,
        name: typeof event.name === "string" ? event.name : "",
        args: typeof event.args === "string" ? event.args : "",
        output: "",
        ok: false,
        running: true,
      });
      return;
    case "tool-result": {
      const output = typeof event.output === "string" ? event.output : "";
      const entries = surface.entries();
      for (let i = entries.length - 1; i >= 0; i--) {
        const entry = entries[i];
        if (entry.role === "tool" && entry.callId === event.callId) {
          entry.running = false;
          entry.ok = event.ok === true;
          entry.output = output;
          surface.redraw(entry);
          break;
        }
      }
      surface.scan(output);
      return;
    }
    case "question":
      return surface.question(event);
    case "notice":
      surface.add({ role: "notice", content: text });
      return;
    case "changes":
      return surface.changes(event);
    case "error":
      surface.add({ role: "error", content: errorEventText(event.status, event.text) });
      break;
  }
  closeRunPieces(run, surface);
  surface.end();
}

// The solo chat's surface of a record's own run.
function soloSurface(record, id) {
  return {
    entries: () => record.chat,
    add: (entry) => addEntry(record, entry),
    redraw: (entry) => redrawEntry(record, entry),
    remove: (entry) => removeEntry(record, entry),
    later: (entry) => scheduleRedraw(record, entry),
    scan: (text) => record.preview.scan(text),
    wait(queued) {
      record.waiting = queued;
      if (isShown(record)) renderChrome(record);
    },
    unwait() {
      if (record.waiting === null || record.waiting === undefined) return;
      record.waiting = null;
      if (isShown(record)) renderChrome(record);
    },
    question(event) {
      finishAssistant(record.streaming, this);
      addEntry(record, {
        role: "question",
        content: typeof event.question === "string" ? event.question : "",
        options: Array.isArray(event.options) ? event.options : [],
        multiple: event.multiple === true,
        answered: false,
      });
    },
    changes(event) {
      record.canUndo = event.files > 0;
    },
    end: () => endRun(record, id),
  };
}

// Closes what the record's own run has open (a later message took its place).
function closeRunEntries(record) {
  if (record.streaming) closeRunPieces(record.streaming, soloSurface(record, record.streaming.id));
}

async function answerCapture(record, token) {
  let image = null;
  let error = null;
  try {
    image = await record.preview.capture(false);
    if (!image) error = TEXTS.noPicture;
  } catch (e) {
    image = null;
    error = errorText(e);
  }
  invoke("agent_capture_done", { token: String(token), image: image || null, error }).catch(() => {});
}

// The preview's two kinds of run events, for the workspace record (or none) the run works in.
export function servePreview(record, event) {
  if (event.kind === "preview-go") {
    if (record && typeof event.path === "string") record.preview.goPath(event.path);
  } else if (record) {
    answerCapture(record, event.token);
  }
}

const isPreviewKind = (kind) => kind === "preview-go" || kind === "capture";

function onAgentEvent(event) {
  if (!event || typeof event !== "object") return;
  const { id, kind } = event;
  // A followed team order run first: its ids never meet the chat's own (see nextRunId).
  if (team.followsRun(id)) {
    if (isPreviewKind(kind)) return servePreview(team.orderRecord(id), event);
    return team.handleOrderEvent(event);
  }
  const record = followed.get(id);
  if (!record) return team.keepEvent(event);
  if (isPreviewKind(kind)) return servePreview(record, event);
  if (record.streaming === null || record.streaming.id !== id) {
    if (kind !== "text" && kind !== "thinking" && kind !== "wait" && kind !== "tool" && kind !== "tool-result" && kind !== "question" && kind !== "notice" && kind !== "changes")
      followed.delete(id);
    return;
  }
  applyRunEvent(record.streaming, event, soloSurface(record, id));
}

// Events kept for a run id that nobody followed yet, in arrival order; they leave the buffer.
export function takeKeptEvents(id) {
  return team.takeEvents(id);
}

function endRun(record, id) {
  invoke("dev_deps", { dir: record.info.dir }).catch(() => {});
  record.streaming = null;
  record.waiting = null;
  followed.delete(id);
  if (isShown(record)) renderCard(record);
}

// ---- Buttons -----------------------------------------------------------------------------------

function chooseMode(mode) {
  const record = shown();
  const b = modeButtons[mode];
  if (!record || b.disabled || record.mode === mode) return;
  record.mode = mode;
  try {
    localStorage.setItem(CHAT_MODE_KEY + record.info.key, mode);
  } catch {
    // The mode then lasts until the page reloads.
  }
  if (team.connection(record) !== "team" && record.chat.length === 0) renderCard(record);
  else renderChrome(record);
  textArea.focus();
}

clearButton.addEventListener("click", () => {
  const record = shown();
  if (!record || record.streaming !== null || record.chat.length === 0) return;
  record.chat = [];
  invoke("agent_reset", { conversation: record.info.key }).catch(() => {});
  renderCard(record);
  textArea.focus();
});

undoButton.addEventListener("click", async () => {
  const record = shown();
  if (!record || record.streaming !== null || !record.canUndo || record.undoing) return;
  record.undoing = true;
  renderChrome(record);
  try {
    const n = await invoke("agent_undo", { conversation: record.info.key, dir: record.info.dir });
    record.canUndo = false;
    addEntry(record, { role: "notice", content: undoDoneText(n) });
    logUiEvent(`undo ${record.info.key} ${n} files`);
    invoke("dev_deps", { dir: record.info.dir }).catch(() => {});
  } catch (e) {
    addEntry(record, { role: "error", content: undoFailedText(errorText(e)) });
  } finally {
    record.undoing = false;
    if (isShown(record)) renderChrome(record);
  }
});

sendButton.addEventListener("click", () => submit());
textArea.addEventListener("keydown", (e) => {
  if (e.key !== "Enter" || e.shiftKey) return;
  if (e.isComposing || e.keyCode === 229) return;
  e.preventDefault();
  submit();
});
textArea.addEventListener("input", () => {
  resizeInput();
  renderChrome();
});

// Links in the log never navigate the page: the system's browser opens them.
function openLink(e) {
  const a = e.target instanceof Element ? e.target.closest("a") : null;
  if (!a || !log.contains(a)) return;
  e.preventDefault();
  const url = a.getAttribute("href");
  if (url) invoke("open_link", { url }).catch(() => {});
}
log.addEventListener("click", openLink);
log.addEventListener("auxclick", (e) => e.button === 1 && openLink(e));

// ---- Restoring and the workspace hooks -----------------------------------------------------------

async function loadChatHistory(record) {
  let messages;
  try {
    messages = await invoke("agent_history", { conversation: record.info.key, dir: record.info.dir });
  } catch (e) {
    logUiEvent(`chat-restore ${record.info.key} failed: ${errorText(e)}`);
    return;
  }
  if (record.chat.length > 0 || record.streaming !== null || !Array.isArray(messages) || messages.length === 0) return;
  record.chat = restoreEntries(messages);
  if (isShown(record)) renderCard(record);
}

// A line from another part of the page (the import panel) in the activity's chat.
export function addChatLine(key, line) {
  const record = workspace_record(key);
  if (record) addEntry(record, { role: line.role, content: String(line.content) });
}

const panel = createImportPanel({
  panel: importPanel,
  button: importButton,
  overlay: dropZone,
  input: textArea,
  current: () => {
    const r = shown();
    return r ? { key: r.info.key, dir: r.info.dir } : null;
  },
  view: () => getCurrentView(),
  team: (key) => {
    const r = workspace_record(key);
    return r ? { mode: team.connection(r), role: team.role(r) } : undefined;
  },
  attachments: (key) => workspace_record(key)?.attachments || [],
  setAttachments: (key, list) => {
    const r = workspace_record(key);
    if (r) r.attachments = list;
  },
  redrawChips: (key) => {
    const r = workspace_record(key);
    if (r && isShown(r)) {
      drawChips(r);
      renderChrome(r);
    }
  },
  addChatLine,
});

useWorkspaceParts({
  renderChat: (record) => {
    panel.onActivityShown(record.info.key);
    renderCard(record);
  },
  loadChatHistory,
  focusChatInput: () => textArea.focus(),
});

listen("agent", onAgentEvent);
