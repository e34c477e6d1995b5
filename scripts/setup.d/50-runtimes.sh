#!/usr/bin/env bash
# The runtime archive is built, not committed: make it when resources/ lacks it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
exec bash "$root/scripts/make-runtimes"
