import { test } from "node:test";
import assert from "node:assert/strict";
import fc from "fast-check";
import {
  MARKDOWN_SHOWN,
  TOOL_TEXT_SHOWN,
  composeMessage,
  emptyLogText,
  errorEventText,
  keepEvent,
  leadingStrings,
  markdownCut,
  markdownHtml,
  queueText,
  restoreEntries,
  shownPart,
  takeEvents,
  thinkingSeconds,
  thinkingTopic,
  toolLabel,
} from "../src/chat-text.js";

// How a piece of markdown came out: "plain" (no math), "inline", "inline-display" or "block".
function mathKind(html) {
  if (html.includes('class="math-block"')) return "block";
  if (html.includes("katex-display")) return "inline-display";
  if (html.includes('class="katex"')) return "inline";
  return "plain";
}

test("math delimiters", () => {
  const cases = [
    ["$5 and $6", "plain"],
    ["$x$", "inline"],
    ["a $x^2$ b", "inline"],
    ["$x$1", "plain"],
    ["\\$x$", "plain"],
    ["$ x$", "plain"],
    ["$x $", "plain"],
    ["$a\nb$", "plain"],
    ["$a\\$b$", "inline"],
    ["a $$x$$ b", "inline-display"],
    ["$$\nx^2\n$$", "block"],
    ["   $$\nx\n$$", "block"],
    ["    $$\nx\n$$", "plain"],
    ["text before\n$$\nx\n$$\ntext after", "block"],
    ["\\[\n\\frac{1}{2}\n\\]", "block"],
    ["a \\(x\\) b", "inline"],
    ["`$x$`", "plain"],
  ];
  for (const [source, want] of cases) assert.equal(mathKind(markdownHtml(source)), want, JSON.stringify(source));
  // The plain cases keep their dollars; escaped ones lose the backslash.
  assert.match(markdownHtml("$5 and $6"), /\$5 and \$6/);
  assert.match(markdownHtml("\\$x$"), /<p>\$x\$<\/p>/);
  // The text around a block stays, and a bad formula shows in place instead of failing.
  const around = markdownHtml("text before\n$$\nx\n$$\ntext after");
  assert.match(around, /text before/);
  assert.match(around, /text after/);
  assert.match(markdownHtml("$\\frac{1}$"), /katex-error/);
  // Commands that would make links or raw markup are not trusted.
  for (const source of ["$\\href{javascript:alert(1)}{x}$", "$\\htmlClass{evil}{x}$", "$\\url{https://e.com}$"]) {
    const html = markdownHtml(source);
    assert.doesNotMatch(html, /<a |javascript:[^<]*"|class="evil"/, source);
  }
});

test("markdown: tables and single line breaks", () => {
  assert.match(markdownHtml("a\nb"), /a<br>b/);
  assert.match(markdownHtml("| a | b |\n|---|---|\n| 1 | 2 |"), /<table>/);
});

test("code blocks: the listed languages and aliases are highlighted, others escaped", () => {
  const table = {
    bash: ["bash", "sh", "shell", "zsh", "console"],
    c: ["c"],
    cpp: ["cpp"],
    css: ["css"],
    java: ["java"],
    javascript: ["javascript", "js", "jsx", "mjs", "JS"],
    json: ["json"],
    markdown: ["markdown", "md"],
    plaintext: ["plaintext", "text", "txt"],
    python: ["python", "py"],
    sql: ["sql"],
    typescript: ["typescript", "ts", "tsx"],
    xml: ["xml", "html", "svg"],
    yaml: ["yaml", "yml"],
  };
  for (const [lang, names] of Object.entries(table)) {
    for (const name of names) {
      const html = markdownHtml("```" + name + " title=x\na <b> 1\n```");
      assert.match(html, new RegExp(`<code class="hljs language-${lang}">`), name);
      assert.doesNotMatch(html, /<b>/, name);
    }
  }
  for (const name of ["cjs", "mts", "rust", ""]) {
    const html = markdownHtml("```" + name + "\nlet x = <b>1</b>;\n```");
    assert.equal(html, "<pre><code>let x = &lt;b&gt;1&lt;/b&gt;;</code></pre>\n", name);
  }
});

test("tool labels", () => {
  const cases = [
    ["run_command", '{"command":"npm run build"}', "terminal", "$ npm run build"],
    ["read_file", '{"path":"src/App.tsx"}', "file-text", "Read src/App.tsx"],
    ["write_file", '{"path":"a.ts","content":"x"}', "file-pen", "Write a.ts"],
    ["edit_file", '{"path":"b.ts"}', "file-pen", "Edit b.ts"],
    ["list_files", "{}", "folder-tree", "List ."],
    ["list_files", '{"path":"src"}', "folder-tree", "List src"],
    ["search_files", '{"pattern":"use[A-Z]"}', "search", "Search /use[A-Z]/"],
    ["search_files", '{"pattern":"x","glob":"*.tsx"}', "search", "Search /x/ in *.tsx"],
    ["search_files", '{"pattern":"x","glob":7}', "search", "Search /x/"],
    ["ask_student", '{"question":"색은?"}', "message-circle-question", "Ask: 색은?"],
    ["apply_patch", '{"patch":"*** Begin Patch\\n*** Update File: a.ts\\n@@\\n*** Add File: b.ts\\n*** Delete File: c.ts\\n*** End Patch"}', "file-pen", "Patch a.ts, b.ts, c.ts"],
    ["apply_patch", '{"patch":"nothing"}', "file-pen", "Patch …"],
    ["fetch_url", '{"url":"https://e.com"}', "external-link", "Fetch https://e.com"],
    ["preview_page", "{}", "app-window", "Preview text"],
    ["preview_page", '{"path":"/items"}', "app-window", "Preview text · /items"],
    ["preview_screenshot", '{"path":"/"}', "app-window", "Preview screenshot · /"],
    ["type_check", "{}", "shield-check", "Type check · tsc --noEmit"],
    ["runtime_check", "{}", "shield-check", "Dev server & page errors after the change"],
    ["copy_linked_file", "{}", "terminal", "copy_linked_file"],
    ["", "{}", "terminal", "tool"],
    // Arguments that are not a JSON object, or members that are not texts, count as empty.
    ["read_file", "not json", "file-text", "Read "],
    ["read_file", '["src/a.ts"]', "file-text", "Read "],
    ["run_command", '{"command":["ls"]}', "terminal", "$ "],
  ];
  for (const [name, args, icon, label] of cases) assert.deepEqual(toolLabel(name, args), { icon, label }, `${name} ${args}`);
});

test("tool texts over the drawn size: a cut with a note, and labels from the first part of the arguments", () => {
  const limit = TOOL_TEXT_SHOWN;
  assert.equal(shownPart("x".repeat(limit)), "x".repeat(limit));
  assert.equal(shownPart("x".repeat(limit + 5)), `${"x".repeat(limit)}\n… (5 more characters not shown)`);
  // Never half a surrogate pair.
  assert.equal(shownPart("ab😀cd", 3), "ab\n… (4 more characters not shown)");

  const cases = [
    ["write_file", { path: "src/a.txt", content: "x".repeat(3_000_000) }, "Write src/a.txt"],
    ["run_command", { command: "echo " + "y".repeat(limit) }, `$ echo ${"y".repeat(limit - 17)}`],
    ["search_files", { n: [1, { a: "]}" }], glob: "*.ts", pattern: "p", pad: "z".repeat(limit) }, "Search /p/ in *.ts"],
  ];
  for (const [name, args, label] of cases) {
    const text = JSON.stringify(args);
    assert.deepEqual(toolLabel(name, text), { icon: toolLabel(name, "{}").icon, label: `${label} … (${text.length - limit} more characters not shown)` }, name);
  }
  // Four million levels of nesting: read no further than the drawn part. The bound only tells a
  // read that goes quadratic over the whole text from a slow machine.
  const depth = 4_000_000;
  const bomb = '{"path":' + "[".repeat(depth) + "]".repeat(depth) + "}";
  const started = Date.now();
  assert.equal(toolLabel("write_file", bomb).label, `Write  … (${bomb.length - limit} more characters not shown)`);
  assert.ok(Date.now() - started < 20_000);
});

test("the string members of a cut JSON object are what JSON.parse gives, as far as the text goes", () => {
  const cases = [
    ['{"a":"x\\"y\\u0041\\n","b":1,"c":[{"d":"}]"}],"e":"tail', { a: 'x"yA\n', e: "tail" }],
    ['  { "a" : "1" , "b" : {"a":"no"} }', { a: "1" }],
    ['{"a":"1","b":"\\u00', { a: "1", b: "" }],
    ['{"a":tr', {}],
    ['["a","b"]', {}],
    ["", {}],
  ];
  for (const [text, want] of cases) assert.deepEqual({ ...leadingStrings(text) }, want, text);

  const value = fc.oneof(fc.string({ unit: "binary" }), fc.integer(), fc.boolean(), fc.constant(null), fc.array(fc.string()), fc.dictionary(fc.string(), fc.string()));
  fc.assert(
    fc.property(fc.dictionary(fc.string({ unit: "binary" }), value), fc.nat(), (object, cut) => {
      const text = JSON.stringify(object, null, cut % 3);
      const strings = Object.fromEntries(Object.entries(JSON.parse(text)).filter(([, v]) => typeof v === "string"));
      assert.deepEqual({ ...leadingStrings(text) }, strings);
      // Any cut gives members of the whole, each value a beginning of the whole one.
      const part = leadingStrings(text.slice(0, cut % (text.length + 1)));
      for (const [k, v] of Object.entries(part)) assert.ok(k in strings && strings[k].startsWith(v), `${k}: ${v}`);
    }),
  );
});

test("thinking topic and seconds", () => {
  const long = "가".repeat(200);
  const cases = [
    ["**Planning** the page\n\nthen **Checking the API** now", "Checking the API"],
    ["**  padded  **", "padded"],
    ["no bold here\nlast line  \n\n", "last line"],
    ["****\nfallback", "fallback"],
    ["**broken\nbold**", "bold**"],
    [long, "가".repeat(160)],
    ["", ""],
  ];
  for (const [text, want] of cases) assert.equal(thinkingTopic(text), want, JSON.stringify(text));
  assert.equal(thinkingSeconds(1000, 1200), 1);
  assert.equal(thinkingSeconds(1000, 3600), 3);
});

test("thinking topic of a growing text, with what earlier calls found, is the topic of the whole text", () => {
  const piece = fc.constantFrom("**", "*", "\n", "\n\n", "a", "계획", " ", "**Plan** ", "x**y");
  fc.assert(
    fc.property(fc.array(fc.array(piece, { maxLength: 6 }).map((a) => a.join("")), { maxLength: 12 }), (pieces) => {
      const memo = {};
      let text = "";
      for (const p of pieces) {
        text += p;
        assert.equal(thinkingTopic(text, memo), thinkingTopic(text), JSON.stringify(text));
      }
    }),
  );
});

test("markdown of a long text: where the part drawn as markdown ends", () => {
  const para = (n) => "가".repeat(n) + "\n\n";
  const cases = [
    ["short text: all of it", "# 제목\n\n본문", 100, 8],
    ["the last blank line within the bound", para(30) + para(30) + "x".repeat(100), 80, 64],
    ["not a blank line inside a code block", para(10) + "```\ncode\n\nmore\n" + "y".repeat(100), 40, 12],
    ["after the code block closes", "```\na\n\n```\n\n" + "z".repeat(100), 40, 12],
    ["no blank line: the last line break", "line one\nline two " + "w".repeat(100), 40, 9],
    ["one long line: the bound", "v".repeat(100), 40, 40],
    ["not between the halves of a character", "v".repeat(39) + "😀".repeat(10), 40, 39],
  ];
  for (const [name, text, max, want] of cases) assert.equal(markdownCut(text, max), want, name);
  assert.equal(markdownCut("a".repeat(MARKDOWN_SHOWN)), MARKDOWN_SHOWN);
});

test("markdown of a long text: math and paragraphs far into it come out as in a short one", () => {
  const words = "꽃 이름 list ".repeat(400);
  // One paragraph of 4,800 characters: no line break where the openers' search stopped.
  assert.equal(markdownHtml(words.trim()), `<p>${words.trim()}</p>\n`);
  const far = markdownHtml(`${words}넓이는 $r^2$ 이에요.`);
  assert.equal(mathKind(far), "inline");
  assert.equal(far.match(/<p>/g).length, 1);
  const lines = Array.from({ length: 300 }, (_, i) => `${i}번째 줄`).join("\n");
  assert.equal(mathKind(markdownHtml(`${lines}\n$$\nx^2\n$$\n`)), "block");
  assert.equal(markdownHtml(lines).match(/<br>/g).length, 299);
});

test("texts: errors by status, queue indicator, empty log", () => {
  assert.equal(errorEventText(401, "x"), "AI를 쓰려면 홈 탭에서 Vornix에 로그인해 주세요.");
  assert.equal(errorEventText(503, "busy"), "AI가 지금 바빠요. 잠시 후 다시 보내 주세요. (busy)");
  assert.equal(errorEventText(500, "boom"), "AI 응답을 받지 못했어요: boom");
  assert.equal(errorEventText(502, ""), "AI 응답을 받지 못했어요: HTTP 502");
  assert.equal(errorEventText(0, "connect failed"), "AI 응답을 받지 못했어요: connect failed");
  assert.equal(queueText(null), null);
  assert.equal(queueText(0), "AI 대기 중");
  assert.equal(queueText(3), "AI 대기 중 · 앞에 3건");
  assert.equal(
    emptyLogText("plan", ""),
    'Plan 모드예요. AI가 "이 활동"의 코드와 미리보기를 살펴보고 계획만 세워요 (파일은 바꾸지 않아요). 계획이 마음에 들면 Build로 바꾸고 "진행해"라고 하세요.',
  );
  assert.equal(emptyLogText("build", "꽃 지도"), '"꽃 지도"에서 만들고 싶은 것을 말해 주세요. AI가 이 활동 폴더에서 직접 파일을 만들고 고치고, 명령을 실행해요.');
});

test("composing a message with attachments", () => {
  const brainstorm = { from: "project", activityId: "b1", title: "아이디어", type: "brainstorm" };
  const design = { from: "project", activityId: "d1", title: "첫 화면", type: "design" };
  const file = { from: "file", name: "명단.xlsx" };
  const file2 = { from: "file", name: "logo.png" };
  const cases = [
    ["  hello \n", [], "hello"],
    ["  ", [file], "연결한 파일을 읽고 지금 앱에 반영해 줘.\n\n📎 연결한 파일: 「명단.xlsx」 — linked_files로 읽고, 앱에 파일이 필요하면 copy_linked_file로 복사해 줘"],
    ["", [file, brainstorm], "가져온 자료를 읽고 지금 앱에 반영해 줘.\n\n📎 가져온 자료: 「아이디어」(브레인스토밍) — project_outputs로 읽어서 반영해 줘\n📎 연결한 파일: 「명단.xlsx」 — linked_files로 읽고, 앱에 파일이 필요하면 copy_linked_file로 복사해 줘"],
    [" 반영해 ", [brainstorm, design, file, file2], "반영해\n\n📎 가져온 자료: 「아이디어」(브레인스토밍), 「첫 화면」(화면 설계) — project_outputs로 읽어서 반영해 줘\n📎 연결한 파일: 「명단.xlsx」, 「logo.png」 — linked_files로 읽고, 앱에 파일이 필요하면 copy_linked_file로 복사해 줘"],
    ["x", [{ from: "project", activityId: "c", title: "PRD", type: "document" }], "x\n\n📎 가져온 자료: 「PRD」(문서) — project_outputs로 읽어서 반영해 줘"],
  ];
  for (const [text, attachments, want] of cases) assert.equal(composeMessage(text, attachments), want);
});

const call = (id, name, args) => ({ id, type: "function", function: { name, arguments: args } });

test("restoring a stored conversation", () => {
  const messages = [
    { role: "user", content: "<conversation-checkpoint>\nsummary\n</conversation-checkpoint>" },
    { role: "user", content: "첫 화면 만들어 줘" },
    { role: "user", content: [{ type: "text", text: "preview" }, { type: "image_url", image_url: { url: "data:," } }] },
    {
      role: "assistant",
      content: "  ",
      reasoning_details: [
        { type: "reasoning.summary", summary: "**Plan** it" },
        { type: "reasoning.encrypted", data: "xx" },
        { type: "reasoning.text", text: "  " },
        { type: "reasoning.text", text: "then build" },
      ],
      tool_calls: [
        call("c1", "run_command", '{"command":"false"}'),
        call("c2", "run_command", '{"command":"true"}'),
        call("c3", "read_file", '{"path":"x"}'),
        call("c4", "ask_student", '{"question":"색?","options":[{"label":"빨강"}],"multiple":1}'),
        call("c5", "ask_student", '{"question":5,"options":"no","multiple":0}'),
        call("c6", "list_files", "{}"),
      ],
    },
    { role: "tool", tool_call_id: "c1", content: "[exit code 2]\nboom" },
    { role: "tool", tool_call_id: "c2", content: "[exit code 0]\nfine" },
    { role: "tool", tool_call_id: "c3", content: "File not found: x" },
    { role: "user", content: "[Vornix] the student undid your last change" },
    { role: "user", content: "[Vornix type check]\n  src/App.tsx(3,1): error TS2304  \n" },
    { role: "assistant", content: "다 했어요", tool_calls: [] },
    { role: "system", content: "ignored" },
  ];
  const entries = restoreEntries(messages);
  assert.deepEqual(entries, [
    { role: "notice", content: "대화가 길어져 앞부분은 요약해 두었어요." },
    { role: "user", content: "첫 화면 만들어 줘" },
    { role: "thinking", content: "**Plan** it\n\nthen build", running: false, start: 0, seconds: 0 },
    { role: "tool", callId: "c1", name: "run_command", args: '{"command":"false"}', output: "[exit code 2]\nboom", ok: false, running: false },
    { role: "tool", callId: "c2", name: "run_command", args: '{"command":"true"}', output: "[exit code 0]\nfine", ok: true, running: false },
    { role: "tool", callId: "c3", name: "read_file", args: '{"path":"x"}', output: "File not found: x", ok: false, running: false },
    { role: "question", content: "색?", options: [{ label: "빨강" }], multiple: true, answered: true },
    { role: "question", content: "", options: [], multiple: false, answered: true },
    { role: "tool", callId: "c6", name: "list_files", args: "{}", output: "", ok: true, running: false },
    { role: "tool", callId: "restored-9", name: "type_check", args: "{}", output: "src/App.tsx(3,1): error TS2304", ok: false, running: false },
    { role: "assistant", content: "다 했어요" },
  ]);
});

test("restored question: what counts as multiple", () => {
  const cases = [
    [true, true],
    [false, false],
    [2, true],
    [0, false],
    ["yes", true],
    ["", false],
    [[], true],
    [{}, true],
    [null, false],
  ];
  for (const [multiple, want] of cases) {
    const [entry] = restoreEntries([{ role: "assistant", content: null, tool_calls: [call("q", "ask_student", JSON.stringify({ question: "q", multiple }))] }]);
    assert.equal(entry.multiple, want, JSON.stringify(multiple));
  }
});

test("events of runs not followed yet: 8 ids, 5,000 events each, the oldest id dropped first", () => {
  const kept = new Map();
  for (let id = 1; id <= 9; id++) keepEvent(kept, { id, kind: "text", text: String(id) });
  for (let i = 0; i < 5005; i++) keepEvent(kept, { id: 9, kind: "text", text: `p${i}` });
  assert.deepEqual([...kept.keys()], [2, 3, 4, 5, 6, 7, 8, 9]);
  assert.deepEqual(takeEvents(kept, 1), []);
  const nine = takeEvents(kept, 9);
  assert.equal(nine.length, 5000);
  assert.equal(nine[0].text, "9");
  assert.equal(nine[4999].text, "p4998");
  assert.equal(kept.has(9), false);
  assert.deepEqual(takeEvents(kept, 2).map((e) => e.text), ["2"]);
});
