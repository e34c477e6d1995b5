// Bundles the page into dist/: index.html, the bundled scripts and styles, fonts and images.
// The program embeds everything in dist/ and serves it from memory.
import { build } from "esbuild";
import { cpSync, mkdirSync, rmSync, existsSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));

// entrySource replaces src/main.js as the bundle's entry (the tests use it to reach the modules);
// it is resolved from this folder and its output is still main.js. version: the program's version
// the page is built for; the program's build hands it over in VORNIX_VERSION.
export async function buildPage(out, { entrySource, version = process.env.VORNIX_VERSION || "" } = {}) {
  rmSync(out, { recursive: true, force: true });
  mkdirSync(out, { recursive: true });
  const entry = entrySource
    ? { stdin: { contents: entrySource, resolveDir: here, sourcefile: "main.js", loader: "js" }, outfile: join(out, "main.js") }
    : { entryPoints: [join(here, "src/main.js")], outdir: out };
  await build({
    ...entry,
    bundle: true,
    format: "esm",
    minify: true,
    sourcemap: false,
    target: ["es2022"],
    loader: { ".woff": "file", ".woff2": "file", ".ttf": "file", ".svg": "file", ".png": "file" },
    define: { __PAGE_VERSION__: JSON.stringify(version) },
    logLevel: "warning",
  });
  cpSync(join(here, "index.html"), join(out, "index.html"));
  if (existsSync(join(here, "public"))) cpSync(join(here, "public"), out, { recursive: true });
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  await buildPage(process.env.VORNIX_WEB_OUT || join(here, "dist"));
}
