#!/usr/bin/env bash
# Start-up cost of `wexo` beside a bare process start (/bin/true): the version flag, and a full
# parse of a `send` command line. The verb is not wired to a server here, so that run ends with
# status 1 after parsing (-i keeps hyperfine going); what it measures is start-up plus parsing.
# Usage: bench/cli_startup.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
wexo="$build/cli/wexo"
[ -x "$wexo" ] || { echo "no $wexo; build the wexo target first" >&2; exit 1; }
hyperfine -N --warmup 20 -i \
  -n true /bin/true \
  -n 'wexo --version' "$wexo --version" \
  -n 'wexo send (parse)' "$wexo send %3 --key up --key enter --json"
