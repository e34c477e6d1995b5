// The chat card's rules that need no DOM: texts, tool labels, restoring a stored conversation,
// composing a message with attachments, and markdown to (not yet cleaned) HTML.
import { Marked } from "marked";
import katex from "katex";
import hljs from "highlight.js/lib/core";
import bash from "highlight.js/lib/languages/bash";
import c from "highlight.js/lib/languages/c";
import cpp from "highlight.js/lib/languages/cpp";
import css from "highlight.js/lib/languages/css";
import java from "highlight.js/lib/languages/java";
import javascript from "highlight.js/lib/languages/javascript";
import json from "highlight.js/lib/languages/json";
import markdown from "highlight.js/lib/languages/markdown";
import plaintext from "highlight.js/lib/languages/plaintext";
import python from "highlight.js/lib/languages/python";
import sql from "highlight.js/lib/languages/sql";
import typescript from "highlight.js/lib/languages/typescript";
import xml from "highlight.js/lib/languages/xml";
import yaml from "highlight.js/lib/languages/yaml";

// ---- Fixed texts -------------------------------------------------------------------------------

export const TEXTS = {
  placeholderStart: "메시지를 입력하세요...",
  undoTip: "AI의 마지막 변경 되돌리기",
  modeLocked: "AI가 작업하는 동안에는 바꿀 수 없어요",
  queuedNotice: "지금 하는 작업의 다음 단계부터 반영돼요.",
  heldBubble: "대기 · 팀에 연결되면 보내요",
  connectingPlaceholder: "팀에 연결하는 중… 지금 보내면 연결된 뒤에 전달돼요",
  questionHint: "또는 아래에 직접 답을 적어 보내세요.",
  questionSubmit: "선택한 것으로 답하기",
  checkpointNotice: "대화가 길어져 앞부분은 요약해 두었어요.",
  noPicture: "미리보기에 앱이 보이지 않아 사진을 찍지 못했어요",
};

export const MODES = ["off", "plan", "build"];
export const MODE_LABELS = { off: "Off", plan: "Plan", build: "Build" };

const MODE_TEXTS = {
  solo: {
    tip: {
      off: "Off: AI를 부르지 않고 메모만 남겨요",
      plan: "Plan: AI가 코드를 읽고 계획만 세워요 (파일은 바꾸지 않아요)",
      build: "Build: AI가 파일을 고치고 명령을 실행해요",
    },
    hint: { off: "대화/메모만 남겨요 · AI 꺼짐", plan: "읽고 계획만 세워요", build: "파일을 고치고 실행해요" },
  },
  team: {
    tip: {
      off: "Off: AI를 부르지 않고 팀원들과 대화만 나눠요",
      plan: "Plan: 리더의 AI가 팀 코드를 읽고 계획만 세워요 (코드는 그대로예요)",
      build: "Build: 리더의 AI가 팀 코드를 고쳐요",
    },
    hint: { off: "팀원들과 대화해요 · AI 꺼짐", plan: "읽고 계획만 세워요", build: "리더의 AI가 고쳐요" },
  },
};

export function modeTip(mode, team) {
  return MODE_TEXTS[team ? "team" : "solo"].tip[mode];
}

export function modeHint(mode, team) {
  return MODE_TEXTS[team ? "team" : "solo"].hint[mode];
}

// connection: "solo", "connecting" or "team"; role: "leader", "follower" or other; leader: a name.
export function placeholderText(mode, { connection = "solo", role = null, leader = null } = {}) {
  if (connection === "connecting") return TEXTS.connectingPlaceholder;
  if (connection === "team") {
    if (mode === "off") return "팀원들에게 메시지를 보내세요 (AI는 부르지 않아요)...";
    if (mode === "plan") return "무엇을 계획할까요? · 리더의 AI가 계획만 세워요 (코드는 그대로)";
    if (role === "leader") return "팀 작업을 요청하세요 · 내 노트북의 AI가 차례대로 처리해요";
    if (role === "follower") return `요청하면 리더(${leader || "팀원"})의 노트북에서 AI가 처리해요`;
    return "팀 작업을 요청하세요";
  }
  if (mode === "off") return "메모를 남기세요 (AI는 부르지 않아요)...";
  if (mode === "plan") return "무엇을 계획할까요? · 파일은 바꾸지 않아요";
  return "메시지를 입력하세요...";
}

// The empty log's text by mode; activity is the activity's name.
export function emptyLogText(mode, activity) {
  const name = activity ? activity : "이 활동";
  if (mode === "off")
    return "Off 모드예요. 여기서는 AI를 부르지 않고 대화나 메모만 남겨요. AI에게 작업을 맡기려면 Build나 Plan으로 바꿔 주세요.";
  if (mode === "plan")
    return `Plan 모드예요. AI가 "${name}"의 코드와 미리보기를 살펴보고 계획만 세워요 (파일은 바꾸지 않아요). 계획이 마음에 들면 Build로 바꾸고 "진행해"라고 하세요.`;
  return `"${name}"에서 만들고 싶은 것을 말해 주세요. AI가 이 활동 폴더에서 직접 파일을 만들고 고치고, 명령을 실행해요.`;
}

// The queue indicator: null when hidden.
export function queueText(waiting) {
  if (waiting === null || waiting === undefined) return null;
  return waiting > 0 ? `AI 대기 중 · 앞에 ${waiting}건` : "AI 대기 중";
}

export function errorEventText(status, text) {
  const t = text === undefined || text === null ? "" : String(text);
  if (status === 401) return "AI를 쓰려면 홈 탭에서 Vornix에 로그인해 주세요.";
  if (status === 503) return `AI가 지금 바빠요. 잠시 후 다시 보내 주세요. (${t})`;
  return `AI 응답을 받지 못했어요: ${t === "" ? `HTTP ${status}` : t}`;
}

export const sendFailedText = (error) => `AI에 보내지 못했어요: ${error}`;
export const undoDoneText = (n) => `AI의 마지막 변경을 되돌렸어요 (파일 ${n}개). 다음 메시지에 그 사실을 알려 주면 AI도 알아요.`;
export const undoFailedText = (error) => `되돌리지 못했어요: ${error}`;

export function thinkingLabel(entry) {
  if (entry.running) return "생각 중";
  return entry.seconds ? `${entry.seconds}초 동안 생각함` : "생각함";
}

// Whole seconds since start, rounded, at least 1.
export function thinkingSeconds(start, now) {
  return Math.max(1, Math.round((now - start) / 1000));
}

// ---- Composing ---------------------------------------------------------------------------------

const OUTPUT_TYPE_LABELS = { brainstorm: "브레인스토밍", document: "문서", design: "화면 설계" };

// The message for the text area's text and the chosen attachments ({from: "project", activityId,
// title, type} or {from: "file", name}).
export function composeMessage(text, attachments = []) {
  const trimmed = String(text).trim();
  if (attachments.length === 0) return trimmed;
  const outputs = attachments.filter((a) => a.from !== "file");
  const files = attachments.filter((a) => a.from === "file");
  const head =
    trimmed !== "" ? trimmed : outputs.length > 0 ? "가져온 자료를 읽고 지금 앱에 반영해 줘." : "연결한 파일을 읽고 지금 앱에 반영해 줘.";
  const lines = [];
  if (outputs.length > 0) {
    const list = outputs.map((o) => `「${o.title}」(${OUTPUT_TYPE_LABELS[o.type] ?? o.type})`).join(", ");
    lines.push(`📎 가져온 자료: ${list} — project_outputs로 읽어서 반영해 줘`);
  }
  if (files.length > 0) {
    const list = files.map((f) => `「${f.name}」`).join(", ");
    lines.push(`📎 연결한 파일: ${list} — linked_files로 읽고, 앱에 파일이 필요하면 copy_linked_file로 복사해 줘`);
  }
  return `${head}\n\n${lines.join("\n")}`;
}

// ---- Tool rows ---------------------------------------------------------------------------------

// A tool call's arguments or output can run to megabytes (and nest millions deep): the page draws
// at most this many characters of either, and reads no further into the arguments.
export const TOOL_TEXT_SHOWN = 64 * 1024;

const leftOut = (n) => `… (${n} more characters not shown)`;

// The text cut to `max` characters with a note of how many more were left out.
export function shownPart(text, max = TOOL_TEXT_SHOWN) {
  if (text.length <= max) return text;
  // A cut between the two halves of a surrogate pair would leave half a character.
  const end = /[\uD800-\uDBFF]/.test(text[max - 1]) ? max - 1 : max;
  return `${text.slice(0, end)}\n${leftOut(text.length - end)}`;
}

const SIMPLE_ESCAPES = { '"': '"', "\\": "\\", "/": "/", b: "\b", f: "\f", n: "\n", r: "\r", t: "\t" };

// The JSON string starting at text[i] (a quote): its value as far as the text goes, whether it
// ended, and the index after it.
function readString(text, i) {
  let value = "";
  let from = i + 1;
  for (let k = from; k < text.length; k++) {
    const c = text[k];
    if (c === '"') return { value: value + text.slice(from, k), done: true, end: k + 1 };
    if (c !== "\\") continue;
    value += text.slice(from, k);
    const e = text[k + 1];
    if (e === "u") {
      const hex = text.slice(k + 2, k + 6);
      if (!/^[0-9a-fA-F]{4}$/.test(hex)) return { value, done: false, end: text.length };
      value += String.fromCharCode(parseInt(hex, 16));
      k += 5;
    } else if (e !== undefined && e in SIMPLE_ESCAPES) {
      value += SIMPLE_ESCAPES[e];
      k += 1;
    } else return { value, done: false, end: text.length };
    from = k + 1;
  }
  return { value: value + text.slice(from), done: false, end: text.length };
}

// The index after the JSON value (not a string) starting at text[i], or -1 when the text ends
// inside it. Counts brackets instead of descending, so any depth costs one pass.
function skipValue(text, i) {
  let depth = 0;
  for (let k = i; k < text.length; k++) {
    const c = text[k];
    if (c === '"') {
      const s = readString(text, k);
      if (!s.done) return -1;
      k = s.end - 1;
    } else if (c === "{" || c === "[") depth++;
    else if (c === "}" || c === "]") {
      if (depth === 0) return k;
      if (--depth === 0) return k + 1;
    } else if (depth === 0 && c === ",") return k;
  }
  return -1;
}

const skipSpace = (text, i) => {
  while (i < text.length && " \t\n\r".includes(text[i])) i++;
  return i;
};

// The string members at the top level of a JSON object text that may be cut anywhere: what the
// kept part of a long arguments text still tells. A string cut by the end counts as far as it goes.
export function leadingStrings(text) {
  const out = Object.create(null);
  let i = skipSpace(text, 0);
  if (text[i] !== "{") return out;
  i++;
  for (;;) {
    i = skipSpace(text, i);
    if (text[i] !== '"') return out;
    const key = readString(text, i);
    if (!key.done) return out;
    i = skipSpace(text, key.end);
    if (text[i] !== ":") return out;
    i = skipSpace(text, i + 1);
    if (text[i] === '"') {
      const v = readString(text, i);
      out[key.value] = v.value;
      if (!v.done) return out;
      i = v.end;
    } else {
      i = skipValue(text, i);
      if (i < 0) return out;
    }
    i = skipSpace(text, i);
    if (text[i] !== ",") return out;
    i++;
  }
}

// A tool call's arguments as an object: parsed when they are of a size the page draws, else the
// string members of their first part.
function argsObject(text) {
  return text.length <= TOOL_TEXT_SHOWN ? parseObject(text) : leadingStrings(text.slice(0, TOOL_TEXT_SHOWN));
}

function parseObject(text) {
  try {
    const v = JSON.parse(text);
    return v !== null && typeof v === "object" && !Array.isArray(v) ? v : {};
  } catch {
    return {};
  }
}

const str = (v) => (typeof v === "string" ? v : "");

const PATCH_FILE = /^\*\*\* (?:Update|Add|Delete) File: (.*)$/gm;

// The icon name and label of a tool row, from the call's name and its JSON arguments text.
export function toolLabel(name, argsText) {
  const { icon, label } = labelOf(name, argsObject(argsText));
  return { icon, label: argsText.length > TOOL_TEXT_SHOWN ? `${label} ${leftOut(argsText.length - TOOL_TEXT_SHOWN)}` : label };
}

// The rows the page labels, by the label key that the program's tool records name (checked
// against the page contract's tools), and the two end-of-turn check rows.
export const TOOL_LABELS = {
  run_command: (a) => ({ icon: "terminal", label: `$ ${str(a.command)}` }),
  read_file: (a) => ({ icon: "file-text", label: `Read ${str(a.path)}` }),
  write_file: (a) => ({ icon: "file-pen", label: `Write ${str(a.path)}` }),
  edit_file: (a) => ({ icon: "file-pen", label: `Edit ${str(a.path)}` }),
  list_files: (a) => ({ icon: "folder-tree", label: `List ${str(a.path) === "" ? "." : str(a.path)}` }),
  search_files: (a) => {
    const glob = str(a.glob);
    return { icon: "search", label: `Search /${str(a.pattern)}/${glob !== "" ? ` in ${glob}` : ""}` };
  },
  ask_student: (a) => ({ icon: "message-circle-question", label: `Ask: ${str(a.question)}` }),
  apply_patch: (a) => {
    const files = [...str(a.patch).matchAll(PATCH_FILE)].map((m) => m[1]);
    return { icon: "file-pen", label: `Patch ${files.length > 0 ? files.join(", ") : "…"}` };
  },
  fetch_url: (a) => ({ icon: "external-link", label: `Fetch ${str(a.url)}` }),
  preview_page: (a) => ({ icon: "app-window", label: `Preview text${str(a.path) !== "" ? ` · ${str(a.path)}` : ""}` }),
  preview_screenshot: (a) => ({
    icon: "app-window",
    label: `Preview screenshot${str(a.path) !== "" ? ` · ${str(a.path)}` : ""}`,
  }),
  type_check: () => ({ icon: "shield-check", label: "Type check · tsc --noEmit" }),
  runtime_check: () => ({ icon: "shield-check", label: "Dev server & page errors after the change" }),
};

// The rows of TOOL_LABELS that are no tool of the model's but the loop's own checks.
export const CHECK_ROWS = ["type_check", "runtime_check"];

function labelOf(name, a) {
  const label = typeof name === "string" && Object.hasOwn(TOOL_LABELS, name) ? TOOL_LABELS[name] : null;
  return label ? label(a) : { icon: "terminal", label: name ? String(name) : "tool" };
}

// ---- Thinking topic ----------------------------------------------------------------------------

// The thinking row's topic: its last bold phrase, else the end of its last line with text. memo
// ({}) carries what an earlier call on the same growing text found, so that a streamed thought
// costs its new text, not all of it, each time it is drawn: a bold phrase never spans lines, so
// the lines before the last one are done with.
export function thinkingTopic(text, memo = {}) {
  text = String(text);
  if (memo.length === undefined || text.length < memo.length) Object.assign(memo, { from: 0, bold: null });
  const lastLine = text.lastIndexOf("\n") + 1;
  const re = /\*\*([^*\n]+)\*\*/g;
  re.lastIndex = memo.from;
  let bold = memo.bold;
  let done = memo.bold;
  for (let m; (m = re.exec(text)) !== null; ) {
    bold = m[1];
    if (m.index < lastLine) done = m[1];
  }
  Object.assign(memo, { length: text.length, from: lastLine, bold: done });
  if (bold !== null) return bold.trim();
  // The last line that is not blank.
  for (let end = text.length; end > 0; ) {
    const start = end === 0 ? 0 : text.lastIndexOf("\n", end - 1) + 1;
    const line = text.slice(start, end).trim();
    if (line !== "") {
      const chars = Array.from(line.length > 1000 ? line.slice(-1000) : line);
      return chars.slice(Math.max(0, chars.length - 160)).join("");
    }
    end = start - 1;
  }
  return "";
}

// ---- Restoring a stored conversation -----------------------------------------------------------

export const FAILURE_PATTERN =
  /\[exit code [1-9]\d*\]|\[timed out|\[stopped|not found|no such file|not valid JSON|output length limit|outside the activity folder|is required|Unknown tool|tool crashed|This exact call|is a folder|binary file|nothing to change|matches \d+ places/;

function truthy(v) {
  if (v === true) return true;
  if (typeof v === "number") return v !== 0;
  if (typeof v === "string") return v !== "";
  return v !== null && typeof v === "object";
}

function reasoningText(details) {
  if (!Array.isArray(details)) return "";
  const parts = [];
  for (const d of details) {
    if (!d || typeof d !== "object") continue;
    const t = d.type === "reasoning.summary" ? d.summary : d.type === "reasoning.text" ? d.text : null;
    if (typeof t === "string" && t.trim() !== "") parts.push(t);
  }
  return parts.join("\n\n");
}

// Stored messages -> chat entries.
export function restoreEntries(messages) {
  const results = new Map();
  for (const m of messages) {
    if (m && m.role === "tool" && typeof m.tool_call_id === "string") {
      results.set(m.tool_call_id, typeof m.content === "string" ? m.content : "");
    }
  }
  const entries = [];
  for (const m of messages) {
    if (!m || typeof m !== "object") continue;
    if (m.role === "user") {
      if (typeof m.content !== "string") continue;
      const text = m.content;
      if (text.startsWith("<conversation-checkpoint>")) {
        entries.push({ role: "notice", content: TEXTS.checkpointNotice });
      } else if (text.startsWith("[Vornix type check]")) {
        entries.push({
          role: "tool",
          callId: `restored-${entries.length}`,
          name: "type_check",
          args: "{}",
          output: text.slice("[Vornix type check]".length).trim(),
          ok: false,
          running: false,
        });
      } else if (!text.startsWith("[Vornix]")) {
        entries.push({ role: "user", content: text });
      }
    } else if (m.role === "assistant") {
      const thought = reasoningText(m.reasoning_details);
      if (thought !== "") entries.push({ role: "thinking", content: thought, running: false, start: 0, seconds: 0 });
      if (typeof m.content === "string" && m.content.trim() !== "") entries.push({ role: "assistant", content: m.content });
      for (const call of Array.isArray(m.tool_calls) ? m.tool_calls : []) {
        const fn = (call && call.function) || {};
        const name = typeof fn.name === "string" ? fn.name : "";
        const args = typeof fn.arguments === "string" ? fn.arguments : "";
        if (name === "ask_student") {
          const a = argsObject(args);
          entries.push({
            role: "question",
            content: str(a.question),
            options: Array.isArray(a.options) ? a.options : [],
            multiple: truthy(a.multiple),
            answered: true,
          });
        } else {
          const output = results.get(call.id) ?? "";
          entries.push({ role: "tool", callId: call.id, name, args, output, ok: !FAILURE_PATTERN.test(output), running: false });
        }
      }
    }
  }
  return entries;
}

// ---- Markdown ----------------------------------------------------------------------------------

const LANGUAGES = { bash, c, cpp, css, java, javascript, json, markdown, plaintext, python, sql, typescript, xml, yaml };
for (const [name, def] of Object.entries(LANGUAGES)) hljs.registerLanguage(name, def);

// Our own lookup: highlight.js's aliases know more names (cjs, mts, …), which stay plain.
const ALIASES = {
  sh: "bash",
  shell: "bash",
  zsh: "bash",
  console: "bash",
  js: "javascript",
  jsx: "javascript",
  mjs: "javascript",
  ts: "typescript",
  tsx: "typescript",
  html: "xml",
  svg: "xml",
  py: "python",
  md: "markdown",
  yml: "yaml",
  text: "plaintext",
  txt: "plaintext",
};

export function codeLanguage(info) {
  const word = String(info || "").trim().split(/\s+/)[0].toLowerCase();
  if (Object.hasOwn(LANGUAGES, word)) return word;
  return Object.hasOwn(ALIASES, word) ? ALIASES[word] : null;
}

export function escapeHtml(text) {
  return String(text).replace(/[&<>"']/g, (ch) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" })[ch]);
}

function codeHtml(text, info) {
  const lang = codeLanguage(info);
  if (lang === null) return `<pre><code>${escapeHtml(text)}</code></pre>\n`;
  const html = hljs.highlight(text, { language: lang, ignoreIllegals: true }).value;
  return `<pre><code class="hljs language-${lang}">${html}</code></pre>\n`;
}

function tex(source, displayMode) {
  return katex.renderToString(source, { displayMode, throwOnError: false, trust: false, output: "html" });
}

// marked asks an extension's start() where it may begin next, once per paragraph and per piece of
// text, handing it all the text after that point: a search through all of it each time makes a long
// reply cost its length squared. start() looks this far ahead; with nothing there it answers a
// place near the window's end (a line start for blocks, so that no line is cut), where marked
// carries on with the same text and asks again.
const LOOK_AHEAD = 2048;

// A block: "$$" or "\[" begins a line (after up to 3 spaces) and the first matching closer ends a line.
const BLOCK_OPEN = /^ {0,3}(\$\$|\\\[)/;
// marked hands start() the text after the current position, whose first character may be mid-line.
const BLOCK_START = /\n {0,3}(?:\$\$|\\\[)/;

const mathBlock = {
  name: "mathBlock",
  level: "block",
  start(src) {
    const window = src.length > LOOK_AHEAD ? src.slice(0, LOOK_AHEAD) : src;
    const m = BLOCK_START.exec(window);
    if (m) return m.index + 1;
    const line = window === src ? -1 : window.lastIndexOf("\n");
    return line >= 0 ? line + 1 : undefined;
  },
  tokenizer(src) {
    const open = BLOCK_OPEN.exec(src);
    if (!open) return undefined;
    const closer = open[1] === "$$" ? "$$" : "\\]";
    const from = open[0].length;
    const at = src.indexOf(closer, from);
    if (at <= from) return undefined;
    const rest = /^[ \t]*(?:\n+|$)/.exec(src.slice(at + closer.length));
    if (!rest) return undefined;
    const raw = src.slice(0, at + closer.length + rest[0].length);
    return { type: "mathBlock", raw, text: src.slice(from, at) };
  },
  renderer(token) {
    return `<div class="math-block">${tex(token.text, true)}</div>\n`;
  },
};

// Inline: "$$…$$" (display style), "\(…\)", and "$…$" when the opening dollar is not followed by
// a blank or a dollar, the inside holds no line break and no unescaped dollar, and the closing
// dollar follows no blank and precedes no digit.
const INLINE_RULES = [
  [/^\$\$([\s\S]+?)\$\$/, true],
  [/^\\\(([\s\S]+?)\\\)/, false],
  [/^\$(?![\s$])((?:\\[^\n]|[^\\$\n])+)(?<!\s)\$(?!\d)/, false],
];

const mathInline = {
  name: "mathInline",
  level: "inline",
  start(src) {
    const window = src.length > LOOK_AHEAD ? src.slice(0, LOOK_AHEAD) : src;
    const m = /(?<!\\)\$|\\\(/.exec(window);
    if (m) return m.index;
    // One short of the end: an opener of two characters across it is seen in the next window.
    return window === src ? undefined : LOOK_AHEAD - 1;
  },
  tokenizer(src) {
    for (const [re, display] of INLINE_RULES) {
      const m = re.exec(src);
      if (m) return { type: "mathInline", raw: m[0], text: m[1], display };
    }
    return undefined;
  },
  renderer(token) {
    return tex(token.text, token.display);
  },
};

const marked = new Marked({
  gfm: true,
  breaks: true,
  extensions: [mathBlock, mathInline],
  renderer: {
    code(token) {
      return codeHtml(token.text, token.lang);
    },
  },
});

// A row draws at most this many characters of its text as markdown, and the rest as plain text:
// the markdown library's cost grows with the text, and the page's engine runs it many times slower
// than node.
export const MARKDOWN_SHOWN = 16 * 1024;

const FENCE = /^ {0,3}(`{3,}|~{3,})/;

// Where the part of `text` drawn as markdown ends: all of it when it is short enough, else after
// the last blank line outside a code block within the first `max` characters (the last line break
// when there is none, `max` itself when there is no line break).
export function markdownCut(text, max = MARKDOWN_SHOWN) {
  if (text.length <= max) return text.length;
  let fence = null;
  let blank = -1;
  let line = -1;
  for (let at = 0; at < max; ) {
    const nl = text.indexOf("\n", at);
    if (nl < 0 || nl >= max) break;
    const row = text.slice(at, nl);
    const open = FENCE.exec(row);
    if (fence === null && open) fence = open[1];
    else if (fence !== null && open && open[1][0] === fence[0] && open[1].length >= fence.length && row.trim() === open[1].trim()) fence = null;
    else if (fence === null && row.trim() === "" && at > 0) blank = nl + 1;
    line = nl + 1;
    at = nl + 1;
  }
  if (blank > 0) return blank;
  if (line > 0) return line;
  // A cut between the two halves of a surrogate pair would leave half a character.
  return /[\uD800-\uDBFF]/.test(text[max - 1]) ? max - 1 : max;
}

// Markdown to HTML; the caller cleans it before it reaches the page.
export function markdownHtml(text) {
  return marked.parse(String(text));
}

// ---- Events of runs not followed yet -----------------------------------------------------------

// Kept per id until someone asks for them: at most 8 ids (the oldest id goes first) and 5,000
// events each (later ones are dropped).
export const KEPT_IDS = 8;
export const KEPT_EVENTS = 5000;

export function keepEvent(kept, event) {
  const id = event.id;
  let list = kept.get(id);
  if (!list) {
    if (kept.size >= KEPT_IDS) kept.delete(kept.keys().next().value);
    list = [];
    kept.set(id, list);
  }
  if (list.length < KEPT_EVENTS) list.push(event);
}

export function takeEvents(kept, id) {
  const list = kept.get(id) || [];
  kept.delete(id);
  return list;
}
