#!/usr/bin/env bash
# `wexo exec %N -- true` into a bash pane of the stand-in server, this build's `wexo` beside a
# baseline binary in the same run, and the ratio of their medians. Most of an exec is the 300 ms
# of silence that ends the pane's replay; what the look at the prompt's line adds to it is what
# this shows.
# Usage: BASELINE_WEXO=/path/to/old/wexo [RUNS=30] bench/exec_latency.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
baseline=${BASELINE_WEXO:?BASELINE_WEXO names the wexo binary to compare with}
[ -x "$baseline" ] || { echo "no $baseline to compare with" >&2; exit 1; }
. bench/standin_env.sh

"$wexo" new /tmp >/dev/null
pane=$("$wexo" --json pane ls | python3 -c 'import json, sys; print(json.load(sys.stdin)["panes"][0]["pane"])')
# The pane's shell is at its prompt once an exec comes back.
"$wexo" exec "%$pane" -- true

# Two rounds, the binaries' order swapped in the second, so that a load that drifts during the
# run weighs on both alike; the medians are over the runs of both rounds.
runs=${RUNS:-30}
hyperfine -N --warmup 3 --runs "$runs" --export-json "$scratch/first.json" \
  -n 'wexo exec' "$wexo exec %$pane -- true" \
  -n 'baseline wexo exec' "$baseline exec %$pane -- true"
hyperfine -N --warmup 3 --runs "$runs" --export-json "$scratch/second.json" \
  -n 'baseline wexo exec' "$baseline exec %$pane -- true" \
  -n 'wexo exec' "$wexo exec %$pane -- true"
python3 - "$scratch/first.json" "$scratch/second.json" <<'PY'
import json, statistics, sys
times = {}
for path in sys.argv[1:]:
    for x in json.load(open(path))["results"]:
        times.setdefault(x["command"], []).extend(x["times"])
new, old = statistics.median(times["wexo exec"]), statistics.median(times["baseline wexo exec"])
print(f"median wexo exec {new * 1000:.0f} ms, baseline {old * 1000:.0f} ms, ratio {new / old:.3f}")
PY
