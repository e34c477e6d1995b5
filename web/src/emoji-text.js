// U+FE0F asks for a character's emoji form. After a character shown as an emoji anyway it changes
// nothing, yet the web view finds no font for such a pair when it is the first emoji a font list
// meets, and draws the list's empty box where the emoji belongs (and goes on doing so). The
// desktop's emoji chooser gives most emoji that way. So the page shows text without those
// redundant selectors; a selector after a character shown as text (❤️, 1️⃣), which draws right,
// is kept.
const EMOJI_THEN_SELECTORS = /(\p{Emoji_Presentation})\uFE0F+/gu;
const EMOJI = /\p{Emoji_Presentation}/u;
const LEADING_SELECTORS = /^\uFE0F+/;

// `text` as the page shows it; anything but a string is handed back as it is.
export function shownText(text) {
  return typeof text === "string" && text.includes("\uFE0F") ? text.replace(EMOJI_THEN_SELECTORS, "$1") : text;
}

// Whether `text` ends with a character shown as an emoji.
export function endsWithEmoji(text) {
  if (!text) return false;
  let last = text.length - 1;
  if (last > 0 && text.charCodeAt(last) >= 0xdc00 && text.charCodeAt(last) <= 0xdfff) last--;
  return EMOJI.test(String.fromCodePoint(text.codePointAt(last)));
}

// The same for a stream that comes in pieces (a terminal's output, a streamed message), where an
// emoji's selector may start the next piece: `afterEmoji` says whether the last piece ended with an
// emoji, and the answer says so of this one.
export function shownPiece(data, afterEmoji) {
  let text = data;
  if (afterEmoji && text.startsWith("\uFE0F")) text = text.replace(LEADING_SELECTORS, "");
  text = shownText(text);
  return { text, afterEmoji: text ? endsWithEmoji(text) : afterEmoji };
}

// Takes the redundant selectors out of a text field's value as they come in (from the emoji
// chooser, or pasted), keeping the caret where it was in the text.
export function showFieldText(field) {
  const value = field.value;
  const shown = shownText(value);
  if (shown === value) return;
  const caret = shownText(value.slice(0, field.selectionEnd)).length;
  field.value = shown;
  field.setSelectionRange(caret, caret);
}
