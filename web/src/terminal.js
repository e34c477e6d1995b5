// The terminal drawer: one terminal widget per activity, its shell started when the drawer opens,
// typed input and sizes sent to the program, and the program's output written into the widget.
import { FitAddon } from "@xterm/addon-fit";
import { Unicode11Addon } from "@xterm/addon-unicode11";
import { Terminal } from "@xterm/xterm";
import "@xterm/xterm/css/xterm.css";
import "./styles/terminal.css";
import { invoke, listen } from "./bridge.js";
import { shownPiece } from "./emoji-text.js";
import { getCurrentView } from "./frame.js";
import { fill, filledBy, hooks } from "./hooks.js";
import { sendCommitsOnce } from "./terminal-input.js";
import { keepEarlyOutput, takeEarlyOutput, TERMINAL_ENDED_LINE, terminalFailedLine } from "./workspace-text.js";

const $ = (id) => document.getElementById(id);

export const TERMINAL_THEME = {
  background: "#ffffff",
  foreground: "#0f172a",
  cursor: "#0f172a",
  cursorAccent: "#ffffff",
  selectionBackground: "#bae6fd",
  black: "#0f172a",
  red: "#b91c1c",
  green: "#15803d",
  yellow: "#a16207",
  blue: "#1d4ed8",
  magenta: "#a21caf",
  cyan: "#0e7490",
  white: "#64748b",
  brightBlack: "#475569",
  brightRed: "#dc2626",
  brightGreen: "#16a34a",
  brightYellow: "#ca8a04",
  brightBlue: "#2563eb",
  brightMagenta: "#c026d3",
  brightCyan: "#0891b2",
  brightWhite: "#94a3b8",
};

export const TERMINAL_OPTIONS = {
  fontFamily: "D2Coding, ui-monospace, SFMono-Regular, Menlo, Consolas, monospace",
  fontSize: 13,
  cursorBlink: true,
  theme: TERMINAL_THEME,
  // The Unicode version the widget measures cells by is a proposed API.
  allowProposedApi: true,
};

// Terminal id -> the workspace record whose widget shows it.
export const terminal_by_id = new Map();
// "pty-output" payloads that came before their terminal's id was known.
export const early_terminal_output = [];
let terminal_open = false;
// The start in progress of each record: one start at a time, so a record has at most one shell.
const starting = new WeakMap();

// The widget measures its cells with the font, so no widget is attached before it has loaded.
const fontLoaded = Promise.resolve()
  .then(() => document.fonts && document.fonts.load("13px D2Coding"))
  .catch(() => {});

// The workspace part that owns the records: the one shown, and showing it again after the drawer
// opened or closed. Handed over by workspace.js, which imports this module.
const workspaces = hooks("terminal.js workspaces", {
  current: filledBy("workspace.js", () => null),
  activate: filledBy("workspace.js", () => {}),
});

export function useTerminalHost(more) {
  fill(workspaces, more);
}

export function isTerminalOpen() {
  return terminal_open;
}

// The widget parts of a new record; typed input goes to the record's shell while it has one.
export function createTerminalParts(getRecord) {
  const el = document.createElement("div");
  el.className = "term-host";
  el.hidden = true;
  $("terminals").append(el);
  const term = new Terminal({ ...TERMINAL_OPTIONS, theme: { ...TERMINAL_THEME } });
  const fit = new FitAddon();
  term.loadAddon(fit);
  // Emoji take two cells, as the shell's line editor counts them (glibc's widths); the widget's
  // default tables give them one, and editing a line with one would put the cursor astray.
  term.loadAddon(new Unicode11Addon());
  term.unicode.activeVersion = "11";
  blinkCursor(term, el);
  term.onData((data) => {
    const record = getRecord();
    if (record && record.ptyId != null) invoke("pty_write", { id: record.ptyId, data }).catch(() => {});
  });
  return { term, fit, el };
}

// The widget blinks its cursor with a CSS animation, which the web view redraws at frame rate for
// as long as the terminal has the keyboard. The page blinks it instead, at the widget's own rhythm:
// a class on the host flipped every half second while the widget has focus. Like the desktop's own
// text fields, it blinks for 10 s after focus, typing or output and then stays shown, so that a
// terminal at rest wakes nothing.
const CURSOR_BLINK_MS = 500;
const CURSOR_BLINK_FOR_MS = 10000;

function blinkCursor(term, el) {
  let timer = null;
  let flips = 0;
  const show = () => {
    clearInterval(timer);
    timer = null;
    el.classList.remove("cursor-off");
  };
  const flip = () => {
    if (++flips * CURSOR_BLINK_MS > CURSOR_BLINK_FOR_MS) show();
    else el.classList.toggle("cursor-off");
  };
  const blink = () => {
    show();
    flips = 0;
    timer = setInterval(flip, CURSOR_BLINK_MS);
  };
  const focused = () => el.contains(document.activeElement);
  el.addEventListener("focusin", blink);
  el.addEventListener("focusout", show);
  const restart = () => {
    if (focused()) blink();
  };
  term.onData(restart);
  term.onWriteParsed(restart);
}

// What the widget has written of each terminal's output and not yet told the program. The program
// reads only so far ahead of what it was told, so a print loop cannot bury the page; telling in
// steps keeps the calls few. The first write is told at once: the program paces a terminal only
// once its page has spoken, and a print loop started at the prompt must find it pacing.
const WRITTEN_STEP = 16384;
const untold = new Map();

function tellWritten(id, chars) {
  if (!terminal_by_id.has(id)) {
    untold.delete(id);
    return;
  }
  const first = !untold.has(id);
  const n = (untold.get(id) || 0) + chars;
  const tell = first || n >= WRITTEN_STEP;
  untold.set(id, tell ? 0 : n);
  if (tell) invoke("pty_ack", { id, chars: n }).catch(() => {});
}

// Record -> whether its terminal's output so far ends with an emoji.
const outputEndsWithEmoji = new WeakMap();

function deliver(record, id, data) {
  const shown = shownPiece(data, outputEndsWithEmoji.get(record) || false);
  outputEndsWithEmoji.set(record, shown.afterEmoji);
  record.term.write(shown.text, () => tellWritten(id, data.length));
  record.preview.scan(data, true);
}

function onOutput(payload) {
  const record = terminal_by_id.get(payload.id);
  if (record) deliver(record, payload.id, payload.data);
  else keepEarlyOutput(early_terminal_output, payload);
}

function onExit(id) {
  const record = terminal_by_id.get(id);
  if (!record) return;
  terminal_by_id.delete(id);
  record.ptyId = null;
  record.term.write(TERMINAL_ENDED_LINE);
}

function fitWidget(record) {
  try {
    record.fit.fit();
  } catch {
    // A host without a size yet: the next fit sizes it.
  }
}

// Record -> its widget's attaching, settled once the widget is in its host.
const attaching = new WeakMap();

function attachWidget(record, early = false) {
  let done = attaching.get(record);
  if (done) return done;
  record.termOpened = true;
  done = fontLoaded.then(() => {
    if (early) openSized(record);
    else {
      record.term.open(record.el);
      sendCommitsOnce(record.term, record.el);
    }
  });
  attaching.set(record, done);
  return done;
}

// Attaches and fits the widget at the drawer's size while the drawer stays closed: shown within
// this task and hidden again, so no frame ever shows it.
function openSized(record) {
  const drawer = $("terminal-drawer");
  const closed = drawer.hidden;
  const measurable = isWorkspaceShown() && workspaces.current() === record && !record.el.hidden;
  drawer.hidden = !measurable && closed;
  try {
    record.term.open(record.el);
    sendCommitsOnce(record.term, record.el);
    if (measurable) fitWidget(record);
  } finally {
    drawer.hidden = closed;
  }
}

// Attaching the widget writes its style sheets and measures its cells, and every style sheet
// written makes the engine look at each element of the page: in a page that holds a long chat that
// made the drawer's first opening slow. The shown record's widget is attached while the drawer is
// still closed, at the drawer's size, before its chat is restored.
function attachBeforeOpening(record) {
  if (terminal_open || attaching.has(record) || !isWorkspaceShown() || getCurrentView() !== "workspace") return;
  attachWidget(record, true).catch(() => {});
}

async function startOnce(record) {
  await attachWidget(record);
  fitWidget(record);
  if (record.ptyId != null) return;
  try {
    const id = await invoke("pty_spawn", {
      cols: record.term.cols,
      rows: record.term.rows,
      workspace: record.info.dir,
    });
    record.ptyId = id;
    terminal_by_id.set(id, record);
    for (const p of takeEarlyOutput(early_terminal_output, id)) deliver(record, id, p.data);
  } catch (e) {
    record.term.write(terminalFailedLine(e));
  }
}

export function start_terminal(record) {
  const running = starting.get(record);
  if (running) return running;
  const run = startOnce(record)
    .catch(() => {})
    .finally(() => starting.delete(record));
  starting.set(record, run);
  return run;
}

export function isWorkspaceShown() {
  return !$("workspace-view").hidden && !$("workspace-open").hidden;
}

export function fit_terminal() {
  const record = workspaces.current();
  const shown = getCurrentView() === "workspace" && !$("workspace-view").hidden;
  if (!shown || !record || !terminal_open || !record.termOpened) {
    return;
  }
  fitWidget(record);
  if (record.ptyId != null) {
    invoke("pty_resize", { id: record.ptyId, cols: record.term.cols, rows: record.term.rows }).catch(() => {});
  }
}

// The drawer's part of showing the current workspace.
export function showTerminal(record) {
  for (const host of $("terminals").querySelectorAll(".term-host")) host.hidden = host !== record.el;
  $("terminal-drawer").hidden = !terminal_open;
  $("toggle-terminal").classList.toggle("active", terminal_open);
  if (terminal_open) start_terminal(record);
  else attachBeforeOpening(record);
}

export function set_terminal_open(open) {
  terminal_open = open;
  workspaces.activate();
  const record = workspaces.current();
  if (open && record) requestAnimationFrame(() => record.term.focus());
}

export async function run_in_terminal(commandLine) {
  const record = workspaces.current();
  if (!record) return;
  if (!terminal_open) set_terminal_open(true);
  await start_terminal(record);
  if (record.ptyId != null) {
    invoke("pty_write", { id: record.ptyId, data: commandLine + "\r" }).catch(() => {});
    record.term.focus();
  }
}

listen("pty-output", onOutput);
listen("pty-exit", onExit);
window.addEventListener("resize", () => fit_terminal());
$("toggle-terminal").addEventListener("click", () => set_terminal_open(!terminal_open));
$("close-terminal").addEventListener("click", () => set_terminal_open(false));
for (const button of $("terminal-drawer").querySelectorAll("button[data-cmd]")) {
  button.addEventListener("click", () => run_in_terminal(button.dataset.cmd));
}
