// Drawing the chat card's log: one row per chat entry, kept in step with the record's entries while
// it is on screen. Text from the model, tools, the platform or files is set as text everywhere but
// in the cleaned markdown of assistant and thinking rows.
import DOMPurify from "dompurify";
import { invoke } from "./bridge.js";
import { el } from "./dom.js";
import {
  TEXTS,
  emptyLogText,
  keepEvent,
  markdownHtml,
  takeEvents,
  thinkingLabel,
  thinkingTopic,
  toolLabel,
} from "./chat-text.js";
import { icon } from "./icons.js";
import { current_workspace } from "./workspace.js";

// ---- Hooks of the team part; until it registers, every workspace is solo ------------------------

const kept = new Map();
export const team = {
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

export const shown = () => current_workspace();
export const isShown = (record) => record !== null && record === shown();

export function button(className, text, iconName) {
  const b = el("button", className);
  b.type = "button";
  if (iconName) b.append(icon(iconName));
  if (text !== undefined) b.append(el("span", null, text));
  return b;
}

export const log = el("div", "chat-log");
log.id = "chat-log";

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

// Question rows are drawn by the questions' part, which registers here.
let drawQuestion = (entry, record) => el("div", "chat-row question");

export function useQuestionDrawer(draw) {
  drawQuestion = draw;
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

export function drawLog(record) {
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

// Draws the record's whole card; the card's chrome registers it here, so that entries can ask for it.
let renderCard = (record) => {};

export function useCardRenderer(render) {
  renderCard = render;
}

// A new entry at the end of the record's log.
export function addEntry(record, entry) {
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

export function redrawEntry(record, entry) {
  if (!isShown(record)) return;
  const old = rows.get(entry);
  if (!old) return;
  const wasNear = nearEnd();
  const row = drawEntry(entry, record);
  old.replaceWith(row);
  rows.set(entry, row);
  if (wasNear) scrollToEnd();
}

export function removeEntry(record, entry) {
  record.chat = record.chat.filter((e) => e !== entry);
  if (!isShown(record)) return;
  rows.get(entry)?.remove();
  rows.delete(entry);
}

// Text and thinking pieces: redrawn together at the next frame, only for the chat on screen.
export function scheduleRedraw(record, entry) {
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
