// Drawing the chat card's log: one row per chat entry, kept in step with the record's entries while
// it is on screen. Text from the model, tools, the platform or files is set as text everywhere but
// in the cleaned markdown of assistant and thinking rows.
import DOMPurify from "dompurify";
import { invoke } from "./bridge.js";
import { el } from "./dom.js";
import { endsWithEmoji, shownPiece, shownText } from "./emoji-text.js";
import { TEXTS, emptyLogText, thinkingLabel } from "./chat-fixed-text.js";
import { keepEvent, takeEvents } from "./chat-kept-events.js";
import { markdownCut, markdownHtml } from "./chat-markdown-text.js";
import { thinkingTopic } from "./chat-thinking-text.js";
import { shownPart, toolLabel } from "./chat-tool-text.js";
import { frameBatch } from "./frame-batch.js";
import { fill, filledBy, hooks } from "./hooks.js";
import { icon } from "./icons.js";
import { current_workspace } from "./workspace.js";

// ---- Hooks of the team part; until it registers, every workspace is solo ------------------------

const kept = new Map();
export const team = hooks("chat-draw.js team", {
  // "solo", "connecting" or "team" for the record.
  connection: filledBy("team-panel.js", (record) => "solo"),
  teamName: filledBy("team-panel.js", (record) => ""),
  role: filledBy("team-panel.js", (record) => null),
  leaderName: filledBy("team-panel.js", (record) => null),
  // Whether this laptop's order of the record's team is running, and stopping it.
  ownOrderRunning: filledBy("team-panel.js", (record) => false),
  cancelOwnOrder: filledBy("team-panel.js", (record) => {}),
  // A message in team mode becomes a team order.
  sendOrder: filledBy("team-panel.js", (record, text) => {}),
  // Whether an order's run with this id is followed; the workspace record of its activity.
  followsRun: filledBy("team-panel.js", (id) => false),
  orderRecord: filledBy("team-panel.js", (id) => null),
  handleOrderEvent: filledBy("team-panel.js", (event) => {}),
  // The wait chip's text in team mode (null: hidden), and the panel drawn after the card's chrome.
  waitText: filledBy("team-panel.js", (record) => null),
  drawPanel: filledBy("team-panel.js", (record) => {}),
  // Team mode draws its order list into the log; answers whether it did.
  drawLog: filledBy("team-panel.js", (record, log) => false),
  // Events of ids the page does not follow yet (the chat's own, no hook).
  keepEvent: (event) => keepEvent(kept, event),
  takeEvents: (id) => takeEvents(kept, id),
});

export function useChatTeam(more) {
  fill(team, more);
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

// Every record shown has a log element of its own in the card, hidden while another record is
// shown: switching hides one element and shows another, where taking a long chat's rows out of the
// page and putting them back cost for every element. The one shown has the id. The card places the
// first; the others go beside it.
function newLog() {
  const box = el("div", "chat-log");
  box.hidden = true;
  box.addEventListener("click", openLink);
  box.addEventListener("auxclick", (e) => e.button === 1 && openLink(e));
  return box;
}

export const log = newLog();
log.hidden = false;
log.id = "chat-log";
// The log on screen, and record -> its log element (the first record shown takes the card's).
let onScreen = log;
const logBoxes = new WeakMap();
let firstTaken = false;

function boxOf(record) {
  let box = logBoxes.get(record);
  if (box) return box;
  if (!firstTaken) {
    firstTaken = true;
    box = log;
  } else {
    box = newLog();
    onScreen.after(box);
  }
  logBoxes.set(record, box);
  return box;
}

// ---- Drawing -----------------------------------------------------------------------------------

// Record -> its drawn log: its rows, and what they were drawn from. The rows stay in the record's
// hidden log while another record is shown, so that showing it again draws no entry anew; changes
// meanwhile are drawn into it.
//
// Rows go into blocks of up to BLOCK_ROWS rows (then the held message's row, if any). A sealed block
// is skipped by the engine while it is far from the view, sized as when it was last laid out (or by
// a guess until it was), so a frame lays out a few blocks instead of every row of a long chat, and
// showing the log again or resizing it does not lay out every row anew. Its rows stay in the page,
// for finding, selecting and copying. The blocks of older rows drawn after the first frame are
// sealed from the start; the end block, which new rows join, is sealed once a newer one follows it.
const views = new WeakMap();
// Text and thinking pieces: redrawn together at the next frame, only for the chat on screen; a chat
// that is not shown has them redrawn when it is shown again.
const redrawAtFrame = frameBatch((entry, record) => {
  if (!record.chat.includes(entry)) return;
  if (isShown(record)) redrawEntry(record, entry);
  else liveView(record)?.later.add(entry);
});

// A long log draws its newest rows at once and the older ones in slices of later tasks, newest
// first, so that the page answers while it fills up. A slice draws rows for a few milliseconds:
// a fixed number of rows would take as many slices as the log has rows, each laying out the log.
const FIRST_ROWS = 20;
const SLICE_ROWS = 8;
const SLICE_MS = 8;
const BLOCK_ROWS = 40;

function newBlock() {
  return el("div", "chat-block");
}

// Seals a block once it was laid out with its rows: the frame after this one records its size.
// A block of a hidden log then (its record is not shown) is sealed when it is shown again.
function sealLater(view, block) {
  requestAnimationFrame(() =>
    requestAnimationFrame(() => {
      if (view.box !== onScreen || !block.isConnected) return view.unsealed.add(block);
      view.unsealed.delete(block);
      block.classList.add("sealed");
    }),
  );
}

// The block new rows go into at the end of the box: the last one, or a new one when it is full
// (the full one is sealed).
function endBlock(view) {
  const box = view.box;
  const held = box.lastElementChild?.classList.contains("held") ? box.lastElementChild : null;
  const last = held ? held.previousElementSibling : box.lastElementChild;
  if (last && last.classList.contains("chat-block") && last.childElementCount < BLOCK_ROWS) return last;
  if (last && last.classList.contains("chat-block")) sealLater(view, last);
  const block = newBlock();
  box.insertBefore(block, held);
  return block;
}

// One sanitizer set up once: a configuration handed to every call would be parsed anew each time.
// It answers a fragment, which goes into the page as it is instead of being written out as HTML
// and parsed again.
const purify = DOMPurify(window);
purify.setConfig({
  USE_PROFILES: { html: true, svg: true },
  FORBID_TAGS: [
    "style", "form", "input", "button", "textarea", "select", "img", "picture", "video", "audio", "iframe", "object",
    "embed",
  ],
  FORBID_ATTR: ["srcset", "action", "formaction"],
  RETURN_DOM_FRAGMENT: true,
});

const markdownFragment = (text) => purify.sanitize(markdownHtml(shownText(text)));

// Markdown as cleaned HTML, ready for the page.
export function safeMarkdownHtml(text) {
  const box = document.createElement("div");
  box.append(markdownFragment(text));
  return box.innerHTML;
}

// The first markdown drawn costs several times what later ones do (the renderers' first run, and
// their patterns' first match on text beyond Latin-1, such as Korean): pay it while the page is
// idle, before a restored conversation needs it.
if (typeof requestIdleCallback === "function")
  requestIdleCallback(() => markdownFragment("**가** `나`\n\n- 다\n\n```ts\nconst a: number = 1; // 라\n```\n\n마 $x^2$ 바"));

// A markdown body: its first part (markdownCut) as cleaned markdown (code blocks with a copy button
// where asked), the rest as plain text, all of
// it shown. A body drawn before for the same text while it grew (a streamed message) hands over its
// drawn nodes once its markdown part is complete, so that each frame adds only the new text.
const bodies = new WeakMap();

// The plain text goes in blocks of about this size, cut after a line break where there is one:
// text added to one ever longer block would be laid out anew, all of it, every time.
const PLAIN_BLOCK = 4096;

function addPlain(rest, plain, afterEmoji = false) {
  const text = shownPiece(plain, afterEmoji).text;
  let last = rest.lastChild;
  for (let at = 0; at < text.length; ) {
    if (!last || last.textContent.length >= PLAIN_BLOCK) {
      last = el("div");
      rest.append(last);
    }
    let end = Math.min(text.length, at + PLAIN_BLOCK - last.textContent.length);
    if (end < text.length) {
      const nl = text.lastIndexOf("\n", end - 1);
      if (nl >= at) end = nl + 1;
      else if (/[\uD800-\uDBFF]/.test(text[end - 1])) end -= 1;
    }
    last.append(text.slice(at, end));
    // A block ends at a line break, or holds one whole block's worth.
    if (end < text.length) last = null;
    at = end;
  }
}

function markdownInto(node, text, copyButtons = false) {
  const cut = markdownCut(text);
  const head = text.slice(0, cut);
  node.append(markdownFragment(head));
  if (copyButtons) addCopyButtons(node);
  let rest = null;
  if (cut < text.length) {
    rest = el("div", "markdown-rest");
    addPlain(rest, text.slice(cut), endsWithEmoji(head));
    node.append(rest);
  }
  // The text's last characters: a cheap check that a later text grew from this one.
  bodies.set(node, { cut, length: text.length, rest, tail: text.slice(-32) });
}

// Adds to a body drawn by markdownInto the text it grew by, when only its plain part grew; answers
// whether it did.
function growBody(node, text) {
  const was = node && bodies.get(node);
  if (!was || was.cut >= was.length || text.length < was.length) return false;
  if (!text.startsWith(was.tail, was.length - was.tail.length)) return false;
  addPlain(was.rest, text.slice(was.length), endsWithEmoji(was.tail));
  bodies.set(node, { ...was, length: text.length, tail: text.slice(-32) });
  return true;
}

// Updates a streamed message's row in place when only its plain text grew: a new row would lay out
// all of its text again. Answers whether it did.
function growRow(entry, row, pending) {
  if (entry.role === "assistant") {
    if (!growBody(row.querySelector(":scope > .bubble"), entry.content)) return false;
    row.classList.toggle("pending", pending);
    return true;
  }
  if (entry.role !== "thinking" || !growBody(row.querySelector(":scope > .thinking-body"), entry.content)) return false;
  row.classList.toggle("running", !!entry.running);
  row.querySelector(".thinking-label").textContent = thinkingLabel(entry);
  row.querySelector(".thinking-topic").textContent = topicOf(entry);
  return true;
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
  if (entry.mode === "plan" || entry.mode === "off") {
    bubble.append(el("span", `badge ${entry.mode}`, entry.mode === "plan" ? "Plan" : "대화"));
  }
  bubble.append(el("span", "bubble-text", entry.content));
  row.append(bubble);
  return row;
}

function drawAssistant(entry, pending) {
  const row = el("div", "chat-row assistant");
  if (pending) row.classList.add("pending");
  const bubble = el("div", "bubble markdown");
  markdownInto(bubble, entry.content, true);
  row.append(el("div", "chat-name", "AI"), bubble);
  return row;
}

function drawTool(entry) {
  const { icon: toolIcon, label } = toolLabel(entry.name, entry.args);
  const state = entry.running ? "running" : entry.ok ? "ok" : "failed";
  const status = icon(entry.running ? "loader" : entry.ok ? "check" : "circle-alert");
  status.classList.add("tool-status", state);
  const outputText = entry.running ? "…" : entry.output !== "" ? shownPart(entry.output) : "(no output)";
  const output = el("pre", "tool-output", outputText);
  const row = foldingRow(entry, `tool ${state}`, [icon(toolIcon), el("span", "tool-label", label), status], output);
  return row;
}

// Entry -> what its topic's search found so far.
const topics = new WeakMap();

function topicOf(entry) {
  if (!topics.has(entry)) topics.set(entry, {});
  return thinkingTopic(entry.content, topics.get(entry));
}

function drawThinking(entry) {
  const body = el("div", "thinking-body markdown");
  markdownInto(body, entry.content);
  const parts = [
    icon("brain"),
    el("span", "thinking-label", thinkingLabel(entry)),
    el("span", "thinking-topic", topicOf(entry)),
  ];
  return foldingRow(entry, `thinking${entry.running ? " running" : ""}`, parts, body);
}

// Question rows are drawn by the questions' part (chat-restore.js), which chat.js registers here.
const questions = hooks("chat-draw.js questions", {
  draw: filledBy("chat.js", (entry, record) => el("div", "chat-row question")),
});

export function useQuestionDrawer(draw) {
  fill(questions, { draw });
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
      return questions.draw(entry, record);
    default: {
      const row = el("div", `chat-row ${entry.role === "error" ? "error" : "notice"}`);
      row.append(el("div", "bubble", typeof entry.content === "string" ? entry.content : ""));
      return row;
    }
  }
}

const isPending = (entry, record) => !!record.streaming && record.streaming.assistant === entry;

function drawEntry(entry, record) {
  return renderChatEntry(entry, isPending(entry, record), record);
}

const nearEnd = () => onScreen.scrollHeight - onScreen.scrollTop - onScreen.clientHeight <= 80;
const scrollToEnd = () => (onScreen.scrollTop = onScreen.scrollHeight);

// The math fonts load when a row first uses them, and on a busy machine they may arrive after the
// log was put at its end: the rows they widen push the end below the view. A log that was at its end
// stays there.
document.fonts?.addEventListener("loadingdone", () => {
  if (nearEnd()) scrollToEnd();
});

function heldRow(text) {
  const row = el("div", "chat-row user held");
  const bubble = el("div", "bubble");
  bubble.append(el("span", "bubble-text", text));
  const note = el("div", "held-note order-status queued");
  note.append(icon("clock"), el("span", null, TEXTS.heldBubble));
  row.append(bubble, note);
  return row;
}

// What the log was last built for: the record and its page mode.
let logFor = { record: null, mode: null };

export function logShows() {
  return logFor;
}

const emptyText = (record) =>
  record.chat.length === 0 && record.held === null ? emptyLogText(record.mode, record.info.activityName) : null;

// Whether the record's drawn rows still show its entries as they are for this page mode.
function isCurrent(view, record, conn) {
  return (
    view.mode === conn &&
    conn !== "team" &&
    view.chat === record.chat &&
    view.held === record.held &&
    view.empty === emptyText(record)
  );
}

// The record's view while its rows follow its entries (entries added or redrawn go into them).
function liveView(record) {
  const view = views.get(record);
  return view && view.chat === record.chat ? view : null;
}

// Shows the record's log element in place of the one on screen, which is hidden with its rows; a
// team's order list is dropped.
function showBox(record) {
  const box = boxOf(record);
  if (box === onScreen) return box;
  const was = logFor.record;
  const view = was && views.get(was);
  if (view && view.box === onScreen && view.mode === "team") {
    views.delete(was);
    onScreen.replaceChildren();
  }
  onScreen.hidden = true;
  onScreen.removeAttribute("id");
  box.id = "chat-log";
  box.hidden = false;
  onScreen = box;
  return box;
}

// A block of older rows that is laid out for the first time, when the student scrolls near it, takes
// its real height in place of the guess, and a block's rows may change while they are off screen.
// When such a block is above the view, the view is moved by as much, so that what the student reads
// stays where it is (the log keeps its own place: the engine's anchoring is turned off for it).
const blockHeights = new WeakMap();
const blockSizes =
  typeof ResizeObserver === "function"
    ? new ResizeObserver((changes) => {
        let by = 0;
        const top = onScreen.getBoundingClientRect().top;
        for (const change of changes) {
          const block = change.target;
          // A block of a hidden log keeps the height it had on screen.
          if (block.parentNode !== onScreen) continue;
          const box = block.getBoundingClientRect();
          const was = blockHeights.get(block);
          blockHeights.set(block, box.height);
          if (box.top < top) by += box.height - was;
        }
        if (by !== 0) onScreen.scrollTop += by;
      })
    : null;

// Follows a block's height from now on: from its guess, taken now, as it may be laid out for the
// first time in the same frame as it is first reported.
function followHeight(block) {
  if (!blockSizes) return;
  blockHeights.set(block, block.getBoundingClientRect().height);
  blockSizes.observe(block);
}

// Block of older rows -> the guess at its height, while it fills.
const guesses = new WeakMap();

// A guess at a row's height before it was ever laid out (the blocks of older rows are not, until the
// student scrolls to them): what the log's scroll bar shows meanwhile. Close is enough (blockSizes).
function guessHeight(entry) {
  if (entry.role === "tool" || entry.role === "thinking") return 40;
  const text = typeof entry.content === "string" ? entry.content : "";
  let lines = 0;
  for (const line of text.split("\n", 200)) lines += 1 + Math.floor(line.length / 60);
  return 40 + 22 * lines;
}

// Draws older rows for a few milliseconds, newest first, into the first block while it is the end
// block, else into new blocks put before it once full. Those blocks are sealed from the start: they
// are laid out only when the student scrolls to them. The rows of a record that is not shown wait
// until it is shown again.
function drawSlice(record, view) {
  view.slice = false;
  if (views.get(record) !== view || view.chat !== record.chat || !hasWork(view) || view.box !== onScreen) return;
  // The place to keep, taken before the first change to the log since the last frame (when the
  // log's layout is still the frame's) and set once before the next one is drawn.
  const keepPlace = () => {
    if (view.scroll) return;
    view.scroll = { near: nearEnd(), top: onScreen.scrollTop, height: onScreen.scrollHeight };
    requestAnimationFrame(() => keepScroll(view));
  };
  const started = performance.now();
  const inTime = () => performance.now() - started < SLICE_MS;
  do {
    // The end block while it has room; then blocks filled outside the page, each put into it
    // whole: a block of rows put in at once costs the page one change where a few rows per slice
    // made every frame meanwhile lay the log out anew.
    let block = view.filling;
    if (!block) {
      const first = view.box.firstElementChild;
      if (first && first.classList.contains("chat-block") && !guesses.has(first) && first.childElementCount < BLOCK_ROWS) {
        block = first;
        keepPlace();
      } else {
        block = view.filling = newBlock();
        block.classList.add("sealed");
        guesses.set(block, 0);
      }
    }
    const older = document.createDocumentFragment();
    const room = BLOCK_ROWS - block.childElementCount;
    for (const entry of view.waiting.splice(Math.max(0, view.waiting.length - Math.min(SLICE_ROWS, room)))) {
      if (view.removed.has(entry)) continue;
      const row = drawEntry(entry, record);
      view.rows.set(entry, row);
      older.append(row);
      if (guesses.has(block)) guesses.set(block, guesses.get(block) + guessHeight(entry) + 10);
    }
    block.prepend(older);
    if (block === view.filling && (block.childElementCount >= BLOCK_ROWS || view.waiting.length === 0)) {
      view.filling = null;
      if (block.childElementCount > 0) {
        block.style.containIntrinsicSize = `auto ${guesses.get(block)}px`;
        keepPlace();
        view.box.prepend(block);
        // Its guess is final: from here on its changes of height are the view's to follow.
        followHeight(block);
      }
    }
  } while (view.waiting.length > 0 && inTime());
  askSlice(record, view);
}

function keepScroll(view) {
  const place = view.scroll;
  view.scroll = null;
  if (view.box !== onScreen) return;
  if (place.near) scrollToEnd();
  else onScreen.scrollTop = place.top + (onScreen.scrollHeight - place.height);
}

const hasWork = (view) => view.waiting.length > 0;

// afterFrame: the first slice waits until the newest rows are on screen; a slice drawn before that
// frame would hold it back.
function askSlice(record, view, afterFrame = false) {
  if (view.slice || !hasWork(view)) return;
  view.slice = true;
  // Between slices a message, not a timer: a test that holds the clock holds back only the wait
  // for the first frame.
  const post = () => {
    const c = new MessageChannel();
    c.port1.onmessage = () => drawSlice(record, view);
    c.port2.postMessage(0);
  };
  if (afterFrame) requestAnimationFrame(post);
  else post();
}

// Draws the record's log from its entries into its log element, on screen and empty.
function buildLog(record, conn) {
  const box = onScreen;
  const view = {
    mode: conn,
    chat: record.chat,
    held: record.held,
    empty: emptyText(record),
    rows: new Map(),
    box,
    waiting: [],
    // The block of older rows being filled outside the page, if any.
    filling: null,
    removed: new Set(),
    later: new Set(),
    unsealed: new Set(),
    slice: false,
    scroll: null,
  };
  views.set(record, view);
  if (conn === "team" && team.drawLog(record, box)) return scrollToEnd();
  if (view.empty !== null) {
    box.append(el("p", "chat-empty", view.empty));
    return;
  }
  const split = Math.max(0, record.chat.length - FIRST_ROWS);
  view.waiting = record.chat.slice(0, split);
  const block = newBlock();
  for (const entry of record.chat.slice(split)) {
    const row = drawEntry(entry, record);
    view.rows.set(entry, row);
    block.append(row);
  }
  if (block.childElementCount > 0) box.append(block);
  if (record.held !== null) box.append(heldRow(record.held));
  // Scrolled to the end at the frame, which lays the rows out anyway: done here, it would lay them
  // out within the task that drew them, making that task as long as both.
  requestAnimationFrame(() => view.box === onScreen && scrollToEnd());
  askSlice(record, view, true);
}

// Shows the record's log: its rows as they are when nothing changed since they were drawn, else
// drawn anew.
export function drawLog(record) {
  const conn = team.connection(record);
  const view = views.get(record);
  if (view && isCurrent(view, record, conn)) {
    showBox(record);
    logFor = { record, mode: conn };
    const later = [...view.later];
    view.later.clear();
    for (const entry of later) if (record.chat.includes(entry)) redrawEntry(record, entry);
    for (const block of view.unsealed) sealLater(view, block);
    scrollToEnd();
    askSlice(record, view);
    return;
  }
  showBox(record).replaceChildren();
  logFor = { record, mode: conn };
  buildLog(record, conn);
}

// Draws the record's whole card; the card's chrome registers it here, so that entries can ask for it.
const card = hooks("chat-draw.js card", { render: filledBy("chat-controls.js", (record) => {}) });

export function useCardRenderer(render) {
  fill(card, { render });
}

// A new entry at the end of the record's log.
export function addEntry(record, entry) {
  record.chat.push(entry);
  if (isShown(record) && (record.chat.length === 1 || onScreen.querySelector(".chat-empty"))) return card.render(record);
  const view = liveView(record);
  if (!view || view.empty !== null) return;
  const inLog = view.box === onScreen;
  const wasNear = inLog && nearEnd();
  const row = drawEntry(entry, record);
  view.rows.set(entry, row);
  // Into the last block: the held message's row stays after it.
  endBlock(view).append(row);
  if (wasNear) scrollToEnd();
}

export function redrawEntry(record, entry) {
  const view = liveView(record);
  const old = view && view.rows.get(entry);
  if (!old) return;
  const inLog = view.box === onScreen;
  const wasNear = inLog && nearEnd();
  if (growRow(entry, old, isPending(entry, record))) {
    if (wasNear) scrollToEnd();
    return;
  }
  // A fold opened or closed just now tells its entry in a "toggle" event that comes a task later:
  // the row itself says how the user left it.
  if (old.tagName === "DETAILS") entry.open = old.open;
  const row = drawEntry(entry, record);
  old.replaceWith(row);
  view.rows.set(entry, row);
  if (wasNear) scrollToEnd();
}

export function removeEntry(record, entry) {
  const view = liveView(record);
  record.chat = record.chat.filter((e) => e !== entry);
  if (!view) return;
  view.chat = record.chat;
  view.removed.add(entry);
  const row = view.rows.get(entry);
  view.rows.delete(entry);
  if (!row) return;
  const block = row.parentElement;
  row.remove();
  if (block && block.classList.contains("chat-block") && block.childElementCount === 0) block.remove();
}

export function scheduleRedraw(record, entry) {
  redrawAtFrame(entry, record);
}

// Links in the log never navigate the page: the system's browser opens them.
function openLink(e) {
  const a = e.target instanceof Element ? e.target.closest("a") : null;
  if (!a || !e.currentTarget.contains(a)) return;
  e.preventDefault();
  const url = a.getAttribute("href");
  if (url) invoke("open_link", { url }).catch(() => {});
}
