#!/usr/bin/env bash
# `wexo doctor` beside `wexo status` in one hyperfine run, whole processes against the stand-in
# server, with every one of the 23 agents' hooks present and current: 22 hook files, and a `muse`
# that prints its plug-in listing (a shell script; the Muse check starts it as it would start the
# real one). doctor runs once without `muse` on PATH (the Muse check then starts nothing) and once
# with it. Beside status's request, doctor sends a routes request and runs the 23 checks.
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
export WEXO_STANDIN_PROTOCOL=6 HOME="$scratch/home" WEXO_APP="$app"
unset WEXO_CONTROL_SOCK WEXO_PANE WEXO_WS CLAUDE_CONFIG_DIR CODEX_HOME TRAECLI_HOME TRAE_HOME GEMINI_CLI_HOME \
  CRUSH_GLOBAL_CONFIG CODEBUDDY_CONFIG_DIR QODER_CONFIG_DIR QODERCN_CONFIG_DIR KIMI_CODE_HOME JCODE_HOME XDG_CONFIG_HOME
cleanup() {
  "$wexo" server stop >/dev/null 2>&1 || true
  rm -rf "$scratch"
}
trap cleanup EXIT

"$wexo" server start >/dev/null
"$build/bench/hook_home" "$HOME" "$scratch/bin" "$app"
with_muse="env PATH=$scratch/bin:$PATH $wexo doctor"
$with_muse | grep '^agent hooks'

hyperfine -N --warmup 20 --export-json "$scratch/doctor.json" \
  -n 'wexo status' "$wexo status" \
  -n 'wexo doctor' "$wexo doctor" \
  -n 'wexo doctor, muse on PATH' "$with_muse"
python3 - "$scratch/doctor.json" <<'PY'
import json, sys
r = {x["command"]: x["mean"] for x in json.load(open(sys.argv[1]))["results"]}
for d in ("wexo doctor", "wexo doctor, muse on PATH"):
    print(f"ratio {d} / wexo status: {r[d] / r['wexo status']:.2f}")
PY
