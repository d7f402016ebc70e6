# Sourced by the benchmarks that run `wexo` against the stand-in server: checks that the programs
# are built, starts the stand-in in a scratch configuration directory, and stops it and removes
# the directory on exit. Expects `build` to name the build directory; sets `wexo` and `drive`.
wexo="$PWD/$build/cli/wexo"
drive="$PWD/$build/bench/standin_drive"
for t in "$wexo" "$build/testing/wexo-server" "$drive"; do
  [ -x "$t" ] || { echo "no $t; build the wexo, wexo-server and standin_drive targets first" >&2; exit 1; }
done
scratch=$(mktemp -d /tmp/wexo-bench-XXXXXX)
export WEXO_CONFIG_DIR="$scratch/cfg" WEXO_SERVER_EXE="$PWD/$build/testing/wexo-server"
unset WEXO_CONTROL_SOCK WEXO_PANE WEXO_WS
cleanup() {
  "$wexo" server stop >/dev/null 2>&1 || true
  rm -rf "$scratch"
}
trap cleanup EXIT
"$wexo" server start >/dev/null
