// The chat card's rules that need no DOM, one concept per module: fixed texts, composing a message
// with attachments, tool rows, the thinking topic, restoring a stored conversation, markdown to (not
// yet cleaned) HTML, and events of runs not followed yet. The page's parts import from those
// modules; this one gathers them for the tests.
export * from "./chat-fixed-text.js";
export * from "./chat-compose-text.js";
export * from "./chat-tool-text.js";
export * from "./chat-thinking-text.js";
export * from "./chat-restore-text.js";
export * from "./chat-markdown-text.js";
export * from "./chat-kept-events.js";
