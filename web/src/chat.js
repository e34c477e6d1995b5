// The chat card: the conversation with the agent for the shown activity. Its parts live in
// chat-draw.js (the log), chat-controls.js (the card's chrome, modes, Undo and Clear),
// chat-send.js (sending and the run events) and chat-restore.js (questions and the restored
// conversation); this module wires them to the page and is what other page parts import.
import "katex/dist/katex.min.css";
import "highlight.js/styles/github-dark.css";
import { listen } from "./bridge.js";
import { addEntry, isShown, shown, team, useQuestionDrawer } from "./chat-draw.js";
import {
  dropZone,
  drawChips,
  importButton,
  importPanel,
  renderCard,
  renderChrome,
  resizeInput,
  sendButton,
  textArea,
} from "./chat-controls.js";
import { onAgentEvent, submit } from "./chat-send.js";
import { drawQuestion, loadChatHistory } from "./chat-restore.js";
import { showFieldText } from "./emoji-text.js";
import { getCurrentView } from "./frame.js";
import { createImportPanel } from "./import-panel.js";
import { useWorkspaceParts, workspace_record } from "./workspace.js";
import "./styles/chat.css";

export { logShows, renderChatEntry, safeMarkdownHtml, useChatTeam } from "./chat-draw.js";
export { renderCard, renderChrome } from "./chat-controls.js";
export { applyRunEvent, releaseHeld, restoreInput, servePreview, takeKeptEvents } from "./chat-send.js";

useQuestionDrawer(drawQuestion);

sendButton.addEventListener("click", () => submit());
textArea.addEventListener("keydown", (e) => {
  if (e.key !== "Enter" || e.shiftKey) return;
  if (e.isComposing || e.keyCode === 229) return;
  e.preventDefault();
  submit();
});
textArea.addEventListener("input", (e) => {
  if (!e.isComposing) showFieldText(textArea);
  resizeInput();
  renderChrome();
});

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
