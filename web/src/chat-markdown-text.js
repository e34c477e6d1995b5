// Markdown to (not yet cleaned) HTML, with math and highlighted code, and where a long text's
// markdown part ends.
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

const LANGUAGES = {
  bash, c, cpp, css, java, javascript, json, markdown, plaintext, python, sql, typescript, xml, yaml,
};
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
  const entities = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" };
  return String(text).replace(/[&<>"']/g, (ch) => entities[ch]);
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
    else if (
      fence !== null &&
      open &&
      open[1][0] === fence[0] &&
      open[1].length >= fence.length &&
      row.trim() === open[1].trim()
    )
      fence = null;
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
