// The page's icons: every name used in markup (data-icon) or scripts maps to a lucide icon here,
// so the bundle carries only the icons the page draws.
import { createElement, FolderCode, House, Square, SquareTerminal, X } from "lucide";

export const ICONS = {
  home: House,
  workspace: FolderCode,
  terminal: SquareTerminal,
  x: X,
};

// An svg element for the named icon, 16 × 16; an unknown name gives a plain square.
export function icon(name) {
  const svg = createElement(ICONS[name] || Square, { width: 16, height: 16, class: "icon" });
  svg.setAttribute("aria-hidden", "true");
  return svg;
}

// Puts the named icon in front of every element under root that has a data-icon attribute.
export function drawIcons(root = document) {
  for (const el of root.querySelectorAll("[data-icon]")) el.prepend(icon(el.dataset.icon));
}
