// Long conversations and a timer for the page, shared by the chat log's page tests and its
// benchmark (bench/chat.bench.mjs).

// A stored conversation of `turns` turns, four messages each (four rows): the request, a short
// answer with a tool call, the call's output and an answer in markdown with code and math.
export function longHistory(turns) {
  const messages = [];
  for (let i = 0; i < turns; i++) {
    const id = `c${i}`;
    messages.push({ role: "user", content: `${i}번째 요청: 꽃 목록에 물주기 날짜를 넣어 줘` });
    messages.push({
      role: "assistant",
      content: "파일을 쓸게요.",
      tool_calls: [{ id, type: "function", function: { name: "write_file", arguments: JSON.stringify({ path: `src/part${i}.tsx`, content: "export const a = 1;\n".repeat(20) }) } }],
    });
    messages.push({ role: "tool", tool_call_id: id, content: `Wrote src/part${i}.tsx (20 lines)` });
    messages.push({
      role: "assistant",
      content: `**${i}번째** 변경을 했어요.\n\n- 목록에 날짜 칸\n- 정렬 버튼\n\n\`\`\`ts\nconst day: number = ${i};\nconsole.log(day);\n\`\`\`\n\n다음에는 $x^2$ 그래프를 넣어 볼까요?`,
    });
  }
  return messages;
}

// A long answer of about `size` characters as a model writes it: paragraphs of Korean and English
// prose with bold, inline code, links and math, lists, and now and then a code block.
export function longReply(size) {
  const parts = [];
  let length = 0;
  for (let i = 0; length < size; i++) {
    let part;
    if (i % 7 === 3) part = `\`\`\`ts\nconst flowers${i}: string[] = ["장미", "튤립"];\nfor (const f of flowers${i}) console.log(f);\n\`\`\`\n\n`;
    else if (i % 5 === 2) part = `- 꽃 ${i}: **물주기** 사흘마다\n- 흙은 \`배수\`가 잘 되게\n- 넓이는 $r^2$ 에 비례\n\n`;
    else
      part =
        `${i}번째 문단이에요. 꽃 지도 앱은 학교 정원의 꽃을 보여 주고, **물 주기 날짜**를 알려 줘요. ` +
        `The list is sorted by \`name\`, and each row links to [the plant's page](https://example.com/p/${i}). ` +
        `햇빛이 잘 드는 곳에 심으면 더 잘 자라요.\n\n`;
    parts.push(part);
    length += part.length;
  }
  return parts.join("").slice(0, size);
}

// Runs `start` (a function's source) in the page and answers, in milliseconds: the time until the
// next frame was drawn, the time until `done` held (checked after every task) and the next frame
// was drawn, and the longest task meanwhile.
export function timed(p, start, done = "() => true") {
  return p.page.evaluate(
    ([startSource, doneSource]) =>
      new Promise((resolve) => {
        const longest = { ms: 0 };
        const watch = new PerformanceObserver((list) => list.getEntries().forEach((e) => (longest.ms = Math.max(longest.ms, e.duration))));
        watch.observe({ type: "longtask" });
        const afterFrame = (then) =>
          requestAnimationFrame(() => {
            const c = new MessageChannel();
            c.port1.onmessage = then;
            c.port2.postMessage(0);
          });
        const isDone = (0, eval)(`(${doneSource})`);
        const t0 = performance.now();
        (0, eval)(`(${startSource})`)();
        afterFrame(() => {
          const first = performance.now() - t0;
          const check = () => {
            if (!isDone()) {
              const c = new MessageChannel();
              c.port1.onmessage = check;
              return c.port2.postMessage(0);
            }
            afterFrame(() => {
              const all = performance.now() - t0;
              // Long tasks are reported a little after they end.
              setTimeout(() => {
                watch.disconnect();
                resolve({ first, all, longest: longest.ms });
              }, 50);
            });
          };
          check();
        });
      }),
    [start, done],
  );
}
