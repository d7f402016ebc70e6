#!/usr/bin/env bash
# The compile time of each translation unit, the slowest first, beside a file that includes the
# whole standard library (<bits/stdc++.h>) compiled with the same flags. Each unit is compiled
# from build/compile_commands.json without ccache, its object thrown away; the time is the
# compiler's CPU time (user + system, from its rusage), the least of the repeats, which the load
# of a shared machine disturbs far less than wall time.
# Usage: bench/compile_times.sh [-n SHOWN] [-j JOBS] [-r REPEATS] [BUILD_DIR] [REGEX]
#   SHOWN     units printed (default 15; 0: all)
#   JOBS      compilers at once (default 3)
#   REPEATS   compiles of each unit (default 1)
#   REGEX     only the units whose source path matches it (e.g. 'core/src/protocol/')
set -euo pipefail
cd "$(dirname "$0")/.."
shown=15 jobs=3 repeats=1
while getopts n:j:r: opt; do
  case $opt in
    n) shown=$OPTARG ;;
    j) jobs=$OPTARG ;;
    r) repeats=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
build=${1:-build}
filter=${2:-}
[ -f "$build/compile_commands.json" ] || { echo "no $build/compile_commands.json; configure first" >&2; exit 1; }

exec python3 - "$build/compile_commands.json" "$shown" "$jobs" "$repeats" "$filter" <<'EOF'
import json, os, re, shlex, subprocess, sys, tempfile
from concurrent.futures import ThreadPoolExecutor

db, shown, jobs, repeats, filt = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
units = [u for u in json.load(open(db)) if not filt or re.search(filt, u["file"])]
if not units:
    sys.exit("no unit matches")
root = os.path.commonpath([u["file"] for u in units] + [os.getcwd()])
scratch = tempfile.mkdtemp(prefix="compile_times.")

def cpu_seconds(args, cwd):
    """The compiler's user + system time, or None when it failed."""
    p = subprocess.Popen(args, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    err = p.stderr.read()
    _, status, ru = os.wait4(p.pid, 0)
    p.returncode = os.waitstatus_to_exitcode(status)
    if p.returncode != 0:
        sys.stderr.write(err.decode(errors="replace"))
        return None
    return ru.ru_utime + ru.ru_stime

def command(unit, n):
    args = shlex.split(unit["command"]) if "command" in unit else list(unit["arguments"])
    if os.path.basename(args[0]) == "ccache":
        args = args[1:]
    i = args.index("-o")
    args[i + 1] = os.path.join(scratch, f"{n}.o")
    return args

def measure(job):
    n, unit = job
    times = [cpu_seconds(command(unit, n), unit["directory"]) for _ in range(repeats)]
    return None if None in times else min(times)

# The peer: the whole standard library, with the flags of the first unit.
peer_src = os.path.join(scratch, "stdcxx.cc")
with open(peer_src, "w") as f:
    f.write("#include <bits/stdc++.h>\n")
peer = dict(units[0])
args = command(peer, "peer")
args[args.index("-c") + 1] = peer_src
peer["command"] = shlex.join(args)

with ThreadPoolExecutor(max_workers=jobs) as pool:
    results = list(pool.map(measure, [("peer", peer)] + list(enumerate(units))))
peer_time, results = results[0], results[1:]
failed = [u["file"] for u, t in zip(units, results) if t is None]
timed = sorted(((t, u["file"]) for u, t in zip(units, results) if t is not None), reverse=True)
subprocess.run(["rm", "-rf", scratch])

load = open("/proc/loadavg").read().split()[:3]
print(f"{len(timed)} units, {repeats} compile(s) each, {jobs} at once; load average {' '.join(load)}")
print(f"peer <bits/stdc++.h>: {peer_time:.1f} s CPU")
print(f"{'CPU s':>7} {'x peer':>7}  unit")
for t, f in timed[: shown or None]:
    print(f"{t:7.1f} {t / peer_time:7.1f}  {os.path.relpath(f, root)}")
total = sum(t for t, _ in timed)
print(f"total {total:.0f} s CPU; over 10 s: {sum(1 for t, _ in timed if t > 10)}")
if failed:
    sys.exit(f"failed to compile: {' '.join(failed)}")
EOF
