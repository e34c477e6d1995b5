// Bundles the page into dist/: index.html, the bundled scripts and styles, fonts and images.
// The program embeds everything in dist/ and serves it from memory.
import { build } from "esbuild";
import { cpSync, mkdirSync, rmSync, existsSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const out = process.env.VORNIX_WEB_OUT || join(here, "dist");
rmSync(out, { recursive: true, force: true });
mkdirSync(out, { recursive: true });

await build({
  entryPoints: [join(here, "src/main.js")],
  bundle: true,
  format: "esm",
  minify: true,
  sourcemap: false,
  target: ["es2022"],
  outdir: out,
  loader: { ".woff2": "file", ".ttf": "file", ".svg": "file", ".png": "file" },
  logLevel: "warning",
});
cpSync(join(here, "index.html"), join(out, "index.html"));
if (existsSync(join(here, "public"))) cpSync(join(here, "public"), out, { recursive: true });
