// Vornix's picture of the page (the preview card and the deploy thumbnail use it).
// Leave this file as it is: Vornix keeps it up to date.
import { domToJpeg } from "modern-screenshot";

// The top of the page at 16:10 as a JPEG data URL.
export async function capturePage(): Promise<string> {
  const width = Math.max(360, window.innerWidth);
  const height = Math.round((width * 10) / 16);
  const scale = Math.min(2, 1280 / width);
  return domToJpeg(document.documentElement, {
    width,
    height,
    scale,
    quality: 0.85,
    backgroundColor: pageBackground(),
  });
}

function pageBackground(): string {
  const colour = document.body ? getComputedStyle(document.body).backgroundColor : "";
  if (!colour || colour === "transparent" || /^rgba\(.*,\s*0\)$/.test(colour)) return "#ffffff";
  return colour;
}
