#!/usr/bin/env bash
# `wexo ls` against the stand-in server holding 100 panes in 10 workspaces, beside
# `tmux list-panes -a` against a tmux server holding 100 panes, in one hyperfine run; then
# `wexo --version` beside /bin/true. Both servers run in scratch places and are stopped at the end.
# Usage: bench/ls_vs_tmux.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
wexo="$PWD/$build/cli/wexo"
for t in "$wexo" "$build/testing/wexo-server" "$build/bench/fill_layout"; do
  [ -x "$t" ] || { echo "no $t; build the wexo, wexo-server and fill_layout targets first" >&2; exit 1; }
done
command -v tmux >/dev/null || { echo "tmux is missing; scripts/setup installs it" >&2; exit 1; }

scratch=$(mktemp -d /tmp/wexo-bench-XXXXXX)
export WEXO_CONFIG_DIR="$scratch/cfg" WEXO_SERVER_EXE="$PWD/$build/testing/wexo-server"
unset WEXO_CONTROL_SOCK WEXO_PANE WEXO_WS
sock="$scratch/tmux.sock"
cleanup() {
  "$wexo" server stop >/dev/null 2>&1 || true
  tmux -S "$sock" kill-server 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

"$wexo" server start >/dev/null
"$build/bench/fill_layout" 10 10
"$wexo" ls | head -3

# 100 tmux panes: 10 sessions of 10 windows, each running a shell.
for s in $(seq 0 9); do
  tmux -S "$sock" new-session -d -s "s$s" -x 120 -y 30
  for w in $(seq 1 9); do tmux -S "$sock" new-window -t "s$s"; done
done
echo "tmux panes: $(tmux -S "$sock" list-panes -a | wc -l)"

# Two hundred interactive shells start at once (a login shell's rc files can take seconds under
# that load): measure only once nothing but this script is runnable.
for _ in $(seq 120); do
  [ "$(ps -e -o stat= | grep -c '^R')" -le 1 ] && break
  sleep 1
done

hyperfine -N --warmup 20 --export-json "$scratch/ls.json" \
  -n 'wexo ls' "$wexo ls" \
  -n 'tmux list-panes -a' "tmux -S $sock list-panes -a"
python3 - "$scratch/ls.json" <<'PY'
import json, sys
r = {x["command"]: x["mean"] for x in json.load(open(sys.argv[1]))["results"]}
print(f"ratio wexo ls / tmux list-panes -a: {r['wexo ls'] / r['tmux list-panes -a']:.2f}")
PY

hyperfine -N --warmup 20 -n true /bin/true -n 'wexo --version' "$wexo --version"
