// The topic shown on a thinking row while the thought streams in.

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
