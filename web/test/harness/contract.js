// The page contract that the program's build writes (page-contract.json in the build folder): the
// commands with their argument keys and kinds, and the event names the program emits.
import { existsSync, readFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const webDir = join(dirname(fileURLToPath(import.meta.url)), "..", "..");

export function contractPath() {
  const build = process.env.VORNIX_BUILD_DIR || join(webDir, "..", "build");
  return resolve(build, "page-contract.json");
}

export function loadContract() {
  const path = contractPath();
  if (!existsSync(path)) throw new Error(`no page contract at ${path}: build the program first (scripts/build)`);
  return JSON.parse(readFileSync(path, "utf8"));
}
