// The agent's questions to the student, drawn with their options and answered as the next message,
// and the conversation restored from the program when an activity opens.
import { invoke } from "./bridge.js";
import { el } from "./dom.js";
import { TEXTS } from "./chat-fixed-text.js";
import { restoreEntries } from "./chat-restore-text.js";
import { button, isShown, redrawEntry } from "./chat-draw.js";
import { renderCard, renderChrome } from "./chat-controls.js";
import { handOn } from "./chat-send.js";
import { errorText } from "./error-text.js";
import { logUiEvent } from "./frame.js";

export function drawQuestion(entry, record) {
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

function answerQuestion(record, entry, answer) {
  entry.answered = true;
  redrawEntry(record, entry);
  handOn(record, answer);
  renderChrome(record);
}

// ---- Restoring ---------------------------------------------------------------------------------

export async function loadChatHistory(record) {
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
