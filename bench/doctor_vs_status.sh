#!/usr/bin/env bash
# `wexo doctor` beside `wexo status` in one hyperfine run, whole processes against the stand-in
# server, with every one of the 23 agents' hooks present and current: 22 hook files, and a `muse`
# on PATH that prints its plug-in listing (a shell script, so that check starts a process as the
# real one does). doctor sends a status request too, and adds the routes request and the checks.
# Usage: bench/doctor_vs_status.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
wexo="$PWD/$build/cli/wexo"
app="$PWD/$build/testing/wexo-app"
for t in "$wexo" "$build/testing/wexo-server" "$app" "$build/bench/hook_home"; do
  [ -x "$t" ] || { echo "no $t; build the wexo, wexo-server, wexo-app and hook_home targets first" >&2; exit 1; }
done
command -v hyperfine >/dev/null || { echo "hyperfine is missing; scripts/setup installs it" >&2; exit 1; }

scratch=$(mktemp -d /tmp/wexo-bench-XXXXXX)
export WEXO_CONFIG_DIR="$scratch/cfg" WEXO_SERVER_EXE="$PWD/$build/testing/wexo-server"
export WEXO_STANDIN_PROTOCOL=6 HOME="$scratch/home" WEXO_APP="$app" PATH="$scratch/bin:$PATH"
unset WEXO_CONTROL_SOCK WEXO_PANE WEXO_WS CLAUDE_CONFIG_DIR CODEX_HOME TRAECLI_HOME TRAE_HOME GEMINI_CLI_HOME \
  CRUSH_GLOBAL_CONFIG CODEBUDDY_CONFIG_DIR QODER_CONFIG_DIR QODERCN_CONFIG_DIR KIMI_CODE_HOME JCODE_HOME XDG_CONFIG_HOME
cleanup() {
  "$wexo" server stop >/dev/null 2>&1 || true
  rm -rf "$scratch"
}
trap cleanup EXIT

"$wexo" server start >/dev/null
"$build/bench/hook_home" "$HOME" "$scratch/bin" "$app"
"$wexo" doctor | grep '^agent hooks'

hyperfine -N --warmup 20 --export-json "$scratch/doctor.json" \
  -n 'wexo status' "$wexo status" \
  -n 'wexo doctor' "$wexo doctor"
python3 - "$scratch/doctor.json" <<'PY'
import json, sys
r = {x["command"]: x["mean"] for x in json.load(open(sys.argv[1]))["results"]}
print(f"ratio wexo doctor / wexo status: {r['wexo doctor'] / r['wexo status']:.2f}")
PY
