import { shownText } from "./emoji-text.js";

// A new element with an optional class and text (set as text, never parsed as markup, and shown as
// shownText says).
export function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = shownText(text);
  return node;
}

// Sets a text only when it differs: replacing a text with the same one still makes the page lay
// out and draw again, which a view re-rendered on a timer would do for nothing.
export function setText(node, text) {
  const shown = shownText(text);
  if (node.textContent !== shown) node.textContent = shown;
}

// The same for a property (hidden, disabled, title, placeholder, value…): setting a boolean one
// to true again rewrites its attribute, and the page restyles and draws for nothing.
export function setProp(node, name, value) {
  if (node[name] !== value) node[name] = value;
}
