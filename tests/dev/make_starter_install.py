"""The starter app's packages installed once per build tree, for the dev server tests.

    make_starter_install.py <out folder>

Runs `npm ci` for starter/package.json and package-lock.json in <out folder> with the runtime
archive's Node (unpacked by the ts_project setup test) and npm's cache shared on the machine.
"""
import os
import pathlib
import shutil
import subprocess
import sys

out = pathlib.Path(sys.argv[1])
source = pathlib.Path(__file__).resolve().parents[2]
build = out.parent.parent  # <build>/test-fixtures/<name>
node_bin = build / "ts-project" / "runtimes" / "node" / "bin"
out.mkdir(parents=True, exist_ok=True)
for name in ("package.json", "package-lock.json"):
    shutil.copy2(source / "starter" / name, out / name)
env = {k: v for k, v in os.environ.items() if not k.lower().startswith("npm_")}
env["PATH"] = f"{node_bin}:{env.get('PATH', '/usr/bin:/bin')}"
cache_home = pathlib.Path(os.environ.get("XDG_CACHE_HOME") or pathlib.Path.home() / ".cache")
env["npm_config_cache"] = str(cache_home / "vornix" / "npm")
subprocess.run(["npm", "ci", "--prefer-offline", "--no-audit", "--no-fund", "--loglevel=error"],
               cwd=out, env=env, check=True)
