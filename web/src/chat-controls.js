// The chat card's chrome: its head (title, Undo, Clear), the input bar with the attachment chips,
// the modes, the wait chip and the send button, and the buttons' own actions.
import { invoke } from "./bridge.js";
import { el, setProp, setText } from "./dom.js";
import {
  MODES,
  MODE_LABELS,
  TEXTS,
  modeHint,
  modeTip,
  placeholderText,
  queueText,
  undoDoneText,
  undoFailedText,
} from "./chat-fixed-text.js";
import { addEntry, button, drawLog, log, shown, isShown, team, useCardRenderer } from "./chat-draw.js";
import { errorText } from "./error-text.js";
import { logUiEvent } from "./frame.js";
import { icon } from "./icons.js";
import { CHAT_MODE_KEY } from "./workspace-text.js";

// What each button shows, so that a redraw with the same leaves it be.
const buttonFaces = new WeakMap();

function setButton(b, iconName, text) {
  const face = `${iconName}\n${text}`;
  if (buttonFaces.get(b) === face) return;
  buttonFaces.set(b, face);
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

export const dropZone = el("div");
dropZone.id = "chat-drop";
dropZone.hidden = true;
export const importPanel = el("div");
importPanel.id = "import-panel";
importPanel.setAttribute("role", "dialog");
importPanel.setAttribute("aria-label", "가져오기");
importPanel.hidden = true;

const inputBar = el("div", "chat-input mode-build");
inputBar.id = "chat-input-bar";
const chips = el("div", "chat-chips");
export const textArea = el("textarea", "chat-text");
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
export const importButton = button("btn-ghost chat-import", "가져오기", "paperclip");
export const sendButton = button("chat-send", "Send", "send");
sendButton.id = "chat-send";
foot.append(modeGroup, hint, queue, el("span", "spacer"), importButton, sendButton);
inputBar.append(importPanel, chips, textArea, foot);
card.append(head, log, dropZone, inputBar);

// The import panel floats above the input bar, at most 460 px or 70% of the window tall (its style
// sheet), and no higher than the card's top: with the terminal open or in a short window there is
// less room than that above the input bar, and the panel's head and the top of its list would go
// past the window's edge. Measured after each layout that moves the input bar or shows the panel,
// from the panel's bottom (where its style sheet puts it, whatever its height) to the card's top.
const PANEL_BELOW_CARD_TOP = 8;

function fitImportPanel() {
  if (importPanel.hidden) return;
  const room = importPanel.getBoundingClientRect().bottom - card.getBoundingClientRect().top;
  const value = `${Math.max(0, Math.floor(room - PANEL_BELOW_CARD_TOP))}px`;
  if (importPanel.style.getPropertyValue("--import-room") !== value) importPanel.style.setProperty("--import-room", value);
}
if (typeof ResizeObserver === "function") {
  const panelRoom = new ResizeObserver(fitImportPanel);
  for (const part of [card, inputBar, importPanel]) panelRoom.observe(part);
}

function mountCard() {
  const cards = document.getElementById("workspace-cards");
  if (cards && !card.isConnected) cards.append(card);
}
mountCard();

function isRunShown(record) {
  if (team.connection(record) === "team") return team.ownOrderRunning(record);
  return record.mode !== "off" && record.streaming !== null;
}

export const isBlank = (record) => textArea.value.trim() === "" && record.attachments.length === 0;

export function renderChrome(record = shown()) {
  if (!record) return;
  const conn = team.connection(record);
  const inTeam = conn === "team";
  const following = record.streaming !== null;
  setText(title, inTeam ? "팀 작업" : "AI 채팅");
  setText(subtitle, inTeam ? team.teamName(record) || "" : "");
  setProp(clearButton, "hidden", inTeam);
  setProp(clearButton, "disabled", following || record.chat.length === 0);
  setProp(undoButton, "hidden", inTeam || !record.canUndo);
  setProp(undoButton, "disabled", following || !!record.undoing);
  const q = inTeam ? team.waitText(record) : queueText(record.waiting ?? null);
  setProp(queue, "hidden", q === null);
  setText(queue, q ?? "");
  const stop = isRunShown(record) && isBlank(record);
  setButton(sendButton, stop ? "square" : "send", stop ? "Stop" : "Send");
  sendButton.classList.toggle("stop", stop);
  setProp(sendButton, "disabled", conn === "connecting" && record.held !== null && !following);
  const soloFollowing = !inTeam && following;
  for (const mode of MODES) {
    const b = modeButtons[mode];
    const locked = soloFollowing && mode !== "off";
    setProp(b, "disabled", locked);
    setProp(b, "title", locked ? TEXTS.modeLocked : modeTip(mode, inTeam));
    b.classList.toggle("active", record.mode === mode);
    const checked = String(record.mode === mode);
    if (b.getAttribute("aria-checked") !== checked) b.setAttribute("aria-checked", checked);
  }
  setText(hint, modeHint(record.mode, inTeam));
  const placeholder = placeholderText(record.mode, {
    connection: conn,
    role: team.role(record),
    leader: team.leaderName(record),
  });
  setProp(textArea, "placeholder", placeholder);
  for (const mode of MODES) {
    inputBar.classList.toggle(`mode-${mode}`, record.mode === mode);
    if (mode !== "build") inputBar.classList.toggle(mode, record.mode === mode);
  }
  team.drawPanel(record);
}

export function drawChips(record) {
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
useCardRenderer(renderCard);

export function resizeInput() {
  textArea.style.height = "auto";
  textArea.style.height = `${textArea.scrollHeight}px`;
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
