"""The starter app built once per build tree, for the packing benchmark.

    make_starter_dist.py <out folder>

Copies starter/ into <out folder>/app, installs its packages with the runtime archive's Node and
npm's cache shared on the machine, and runs its build; the result is <out folder>/app/dist
(its node_modules are kept).
"""
import os
import pathlib
import shutil
import subprocess
import sys
import tarfile

out = pathlib.Path(sys.argv[1])
source = pathlib.Path(__file__).resolve().parents[1]
out.mkdir(parents=True, exist_ok=True)
runtimes = out / "runtimes"
with tarfile.open(source / "resources" / "runtimes.tar.gz") as archive:
    members = [m for m in archive.getmembers() if m.name == "node" or m.name.startswith("node/")]
    archive.extractall(runtimes, members=members)
app = out / "app"
shutil.copytree(source / "starter", app)
# The title as the workspace's starter seeding fills it in.
for path in app.rglob("*"):
    if path.is_file():
        try:
            text = path.read_text(encoding="utf-8")
        except UnicodeDecodeError:
            continue
        if "__VORNIX_TITLE" in text:
            text = text.replace("__VORNIX_TITLE_MD__", "Bench").replace("__VORNIX_TITLE_HTML__", "Bench")
            path.write_text(text.replace("__VORNIX_TITLE__", '"Bench"'), encoding="utf-8")
env = {k: v for k, v in os.environ.items() if not k.lower().startswith("npm_")}
env["PATH"] = f"{runtimes / 'node' / 'bin'}:{env.get('PATH', '/usr/bin:/bin')}"
cache_home = pathlib.Path(os.environ.get("XDG_CACHE_HOME") or pathlib.Path.home() / ".cache")
env["npm_config_cache"] = str(cache_home / "vornix" / "npm")
env["VORNIX_BASE"] = "/app/"
env["npm_config_update_notifier"] = "false"
subprocess.run(["npm", "ci", "--prefer-offline", "--no-audit", "--no-fund", "--loglevel=error"],
               cwd=app, env=env, check=True)
subprocess.run(["npm", "run", "build"], cwd=app, env=env, check=True, stdout=subprocess.DEVNULL)
shutil.rmtree(runtimes)
