// A stored conversation turned back into chat entries.
import { TEXTS } from "./chat-fixed-text.js";
import { argsObject, str } from "./chat-tool-text.js";

export const FAILURE_PATTERN = new RegExp(
  [
    /\[exit code [1-9]\d*\]|\[timed out|\[stopped|not found|no such file|not valid JSON|output length limit/,
    /outside the activity folder|is required|Unknown tool|tool crashed|This exact call|is a folder|binary file/,
    /nothing to change|matches \d+ places/,
  ]
    .map((part) => part.source)
    .join("|"),
);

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
      if (typeof m.content === "string" && m.content.trim() !== "") {
        entries.push({ role: "assistant", content: m.content });
      }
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
          const ok = !FAILURE_PATTERN.test(output);
          entries.push({ role: "tool", callId: call.id, name, args, output, ok, running: false });
        }
      }
    }
  }
  return entries;
}
