// Texts and small rules of the workspace view that need no DOM (checked with plain node tests).

// The terminal's path line: the folder and the runtime versions it was opened with.
export function terminalPathLine(info) {
  const m = (info && info.runtime && info.runtime.manifest) || {};
  return `${info.dir} · Python ${m.python} · Node ${m.node}`;
}

// The chat mode kept for an activity: only "plan" and "off" are kept, anything else is "build".
export function storedChatMode(stored) {
  return stored === "plan" || stored === "off" ? stored : "build";
}

export const CHAT_MODE_KEY = "vornix.chatMode.";

// Payloads of unknown terminals kept until their id is known; the oldest are kept, later ones dropped.
export const EARLY_OUTPUT_LIMIT = 500;

export function keepEarlyOutput(list, payload) {
  if (list.length < EARLY_OUTPUT_LIMIT) list.push(payload);
}

// Takes the waiting payloads of `id` out of `list` (in order) and leaves the others in their order.
export function takeEarlyOutput(list, id) {
  const mine = [];
  const others = [];
  for (const p of list) (p.id === id ? mine : others).push(p);
  list.splice(0, list.length, ...others);
  return mine;
}

const ESC = "\x1b";
export const TERMINAL_ENDED_LINE = `\r\n${ESC}[90m[터미널이 종료되었습니다 · Terminal을 다시 열면 새로 시작해요]${ESC}[0m\r\n`;

export function terminalFailedLine(error) {
  return `\r\n${ESC}[31m터미널을 시작하지 못했어요: ${String(error)}${ESC}[0m\r\n`;
}
