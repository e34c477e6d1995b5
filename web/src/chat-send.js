// Sending a message by the workspace's connection mode, and the live run that follows it from the
// "agent" events (shared with the team's followed order runs).
import { invoke } from "./bridge.js";
import { composeMessage } from "./chat-compose-text.js";
import { TEXTS, errorEventText, sendFailedText, thinkingSeconds } from "./chat-fixed-text.js";
import { errorText } from "./error-text.js";
import { addEntry, isShown, redrawEntry, removeEntry, scheduleRedraw, shown, team } from "./chat-draw.js";
import { drawChips, isBlank, renderCard, renderChrome, resizeInput, textArea } from "./chat-controls.js";
import { baseSystemPrompt } from "./system-prompt.js";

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

// ---- Sending -----------------------------------------------------------------------------------

// A message that could not go out comes back into the input, when that record is on screen and its
// input is empty.
export function restoreInput(record, text) {
  if (!isShown(record) || textArea.value.trim() !== "") return;
  textArea.value = text;
  resizeInput();
  renderChrome(record);
}

export function submit() {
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
export function handOn(record, message) {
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
  // Read only by the kinds that carry a text: a test watches which members each kind reads.
  const text = () => (typeof event.text === "string" ? event.text : "");
  if (kind === "thinking") {
    if (!run.thinking) {
      finishAssistant(run, surface);
      run.thinking = { role: "thinking", content: "", running: true, start: Date.now(), seconds: 0 };
      surface.add(run.thinking);
    }
    run.thinking.content += text();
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
      run.assistant.content += text();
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
      surface.add({ role: "notice", content: text() });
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
// A run's step events. A followed run that is not the one streaming stops being followed at any other (its end).
const RUN_STEP_KINDS = new Set(["text", "thinking", "wait", "tool", "tool-result", "question", "notice", "changes"]);

export function onAgentEvent(event) {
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
    if (!RUN_STEP_KINDS.has(kind)) followed.delete(id);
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
