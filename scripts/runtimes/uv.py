"""A small uv for the bundled runtimes.

Covers `uv --version`, `uv venv` and `uv pip install|uninstall|list|freeze`. It creates
environments with the bundled Python and runs pip from the bundled pip wheel inside the target
environment, so environments need no pip of their own (as with uv). No resolver, no lock files,
no `uv run`/`uv add`, no Python downloads.
"""
import glob
import os
import subprocess
import sys

VERSION = "0.1.0"
HERE = os.path.dirname(os.path.realpath(__file__))
RUNTIMES = os.path.dirname(HERE)
PYTHON = os.path.join(RUNTIMES, "python", "bin", "python3.11")
WHEELS = os.path.join(RUNTIMES, "python", "lib", "python3.11", "ensurepip", "_wheels")
PIP_COMMANDS = ("install", "uninstall", "list", "freeze")

USAGE = """A small uv for the bundled Python runtimes

Usage: uv [--version] <command>

Commands:
  venv [PATH]    Create a virtual environment (default: .venv)
  pip install    Install packages into the active environment
  pip uninstall  Uninstall packages
  pip list       List installed packages
  pip freeze     List installed packages in requirements format
"""


def fail(text, code=2):
    print(f"error: {text}", file=sys.stderr)
    return code


def env_python(venv):
    return os.path.join(venv, "bin", "python")


def find_venv():
    """The environment uv would use: $VIRTUAL_ENV, else .venv here or in a parent folder."""
    active = os.environ.get("VIRTUAL_ENV")
    if active and os.path.exists(env_python(active)):
        return active
    folder = os.getcwd()
    while True:
        candidate = os.path.join(folder, ".venv")
        if os.path.exists(env_python(candidate)):
            return candidate
        parent = os.path.dirname(folder)
        if parent == folder:
            return None
        folder = parent


def cmd_venv(args):
    path = ".venv"
    clear = False
    rest = list(args)
    while rest:
        arg = rest.pop(0)
        if arg in ("--python", "-p"):
            if rest:
                rest.pop(0)  # only the bundled Python exists
        elif arg.startswith("--python="):
            pass
        elif arg in ("--seed", "-q", "--quiet", "--allow-existing"):
            pass
        elif arg == "--clear":
            clear = True
        elif arg.startswith("-"):
            return fail(f"unexpected argument '{arg}'")
        else:
            path = arg
    version = subprocess.run([PYTHON, "-I", "-c", "import platform; print(platform.python_version())"],
                             capture_output=True, text=True).stdout.strip()
    print(f"Using CPython {version} interpreter at: {PYTHON}", file=sys.stderr)
    print(f"Creating virtual environment at: {path}", file=sys.stderr)
    command = [PYTHON, "-I", "-m", "venv", "--without-pip"]
    if clear:
        command.append("--clear")
    done = subprocess.run(command + [path])
    if done.returncode != 0:
        return done.returncode
    print(f"Activate with: source {os.path.join(path, 'bin', 'activate')}", file=sys.stderr)
    return 0


def cmd_pip(args):
    if not args or args[0] in ("-h", "--help"):
        print(USAGE)
        return 0
    sub, rest = args[0], list(args[1:])
    if sub not in PIP_COMMANDS:
        return fail(f"`uv pip {sub}` is not supported by this uv (only {', '.join(PIP_COMMANDS)})")
    python = None
    passthrough = []
    while rest:
        arg = rest.pop(0)
        if arg in ("--python", "-p") and rest:
            python = rest.pop(0)
        elif arg.startswith("--python="):
            python = arg.split("=", 1)[1]
        elif arg == "--system":
            python = PYTHON
        else:
            passthrough.append(arg)
    if python is None:
        venv = find_venv()
        if venv is None:
            return fail("No virtual environment found; run `uv venv` to create an environment, "
                        "or pass `--system` to install into a non-virtual environment")
        python = env_python(venv)
    wheel = sorted(glob.glob(os.path.join(WHEELS, "pip-*.whl")))
    if not wheel:
        return fail(f"pip wheel missing in {WHEELS}", 1)
    if sub == "uninstall" and "-y" not in passthrough and "--yes" not in passthrough:
        passthrough.insert(0, "--yes")
    env = dict(os.environ)
    env["PIP_DISABLE_PIP_VERSION_CHECK"] = "1"
    env["PIP_NO_INPUT"] = "1"
    # pip runs from its wheel inside the target interpreter and so manages that environment.
    command = [python, os.path.join(wheel[-1], "pip"), sub] + passthrough
    return subprocess.run(command, env=env).returncode


def main(argv):
    if not argv or argv[0] in ("-h", "--help", "help"):
        print(USAGE)
        return 0 if argv else 2
    if argv[0] in ("--version", "-V", "version"):
        print(f"uv {VERSION} (vornix)")
        return 0
    if argv[0] == "venv":
        return cmd_venv(argv[1:])
    if argv[0] == "pip":
        return cmd_pip(argv[1:])
    return fail(f"unrecognized subcommand '{argv[0]}' (this uv covers `venv` and `pip`)")


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except KeyboardInterrupt:
        sys.exit(130)
