// A tool row's label and texts, read from arguments and output of any size.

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
export function argsObject(text) {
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

export const str = (v) => (typeof v === "string" ? v : "");

const PATCH_FILE = /^\*\*\* (?:Update|Add|Delete) File: (.*)$/gm;

// The icon name and label of a tool row, from the call's name and its JSON arguments text.
export function toolLabel(name, argsText) {
  const { icon, label } = labelOf(name, argsObject(argsText));
  const shown = argsText.length > TOOL_TEXT_SHOWN ? `${label} ${leftOut(argsText.length - TOOL_TEXT_SHOWN)}` : label;
  return { icon, label: shown };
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
