// The page's modules import each other without a circle: a circle makes the order in which modules
// start depend on which one is imported first, so a hook can be used before it is set.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, readdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const src = join(dirname(fileURLToPath(import.meta.url)), "..", "src");

// Relative imports and re-exports of one module, by file name ("./x.js" -> "x.js").
export function localImports(source) {
  const found = new Set();
  const statement = /(?:^|[;\n])\s*(?:import|export)\s*(?:[^'";]*?\sfrom\s*)?["']\.\/([^"']+\.js)["']/g;
  for (const m of source.matchAll(statement)) found.add(m[1]);
  return [...found];
}

// The first circle found, as the list of modules along it, or null.
export function findCircle(graph) {
  const state = new Map();
  const path = [];
  const visit = (name) => {
    state.set(name, "open");
    path.push(name);
    for (const next of graph.get(name) || []) {
      if (state.get(next) === "open") return [...path.slice(path.indexOf(next)), next];
      if (!state.has(next)) {
        const circle = visit(next);
        if (circle) return circle;
      }
    }
    path.pop();
    state.set(name, "done");
    return null;
  };
  for (const name of graph.keys()) {
    if (state.has(name)) continue;
    const circle = visit(name);
    if (circle) return circle;
  }
  return null;
}

test("the import reader finds every form of local import, and the search finds a circle", () => {
  const source = [
    'import "./styles/a.css";',
    'import "./side.js";',
    'import { a, b } from "./one.js";',
    "import {\n  c,\n  d,\n} from './two.js';",
    'import * as all from "./three.js";',
    'export { e } from "./four.js";',
    'import x from "dompurify";',
    '// a comment naming "./not.js" is no import',
  ].join("\n");
  assert.deepEqual(localImports(source).sort(), ["four.js", "one.js", "side.js", "three.js", "two.js"]);
  const graph = new Map([
    ["a.js", ["b.js"]],
    ["b.js", ["c.js"]],
    ["c.js", ["a.js"]],
  ]);
  assert.deepEqual(findCircle(graph), ["a.js", "b.js", "c.js", "a.js"]);
  assert.equal(findCircle(new Map([["a.js", ["b.js", "c.js"]], ["b.js", ["c.js"]], ["c.js", []]])), null);
});

test("no module of the page imports itself through others", () => {
  const graph = new Map();
  for (const f of readdirSync(src).filter((f) => f.endsWith(".js"))) {
    graph.set(f, localImports(readFileSync(join(src, f), "utf8")));
  }
  assert.ok(graph.get("main.js").includes("chat.js"), "the reader sees main.js's imports");
  const circle = findCircle(graph);
  assert.equal(circle, null, `import circle: ${circle && circle.join(" -> ")}`);
});
