#!/usr/bin/env bash
# CPU time that `wexo wait` and `wexo events` use while nothing happens, from each process's own
# rusage (wait4), beside two peers run alongside for the same time: a shell loop that wakes every
# 500 ms like the wait's default interval (`while sleep 0.5`), and `tail -f /dev/null`, a reader
# that blocks like `events`. Goal: under 0.2% of one core each for wait and events.
#   wait:   two live panes polled at the default interval until --timeout SECS, one whose agent
#           reports working (one request a round, a liveness check every fourth) and one without
#           an agent (two requests a round)
#   events: a server that pushes nothing, followed until the server stops
# Usage: bench/idle_cpu.sh [BUILD_DIR] [SECS]   (defaults: build, 60)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
secs=${2:-60}
. bench/standin_env.sh
pane=$("$drive" pane 100000)
agent_pane=$("$drive" pane 100000)
"$drive" agent "$agent_pane" working

python3 - "$wexo" "$drive" "$pane" "$agent_pane" "$secs" <<'PY'
import os, subprocess, sys, time
wexo, drive, pane, agent_pane, secs = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])
quiet = dict(stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

def start(args):
    return subprocess.Popen(args, **quiet), time.monotonic()

def reap(p, t0):
    _, status, ru = os.wait4(p.pid, 0)
    return ru.ru_utime + ru.ru_stime, time.monotonic() - t0, status

# One round and the start-up around it, to tell the start-up from the steady cost.
once = reap(*start([wexo, "wait", "%" + pane, "--timeout", "0"]))[0]
events = start([wexo, "events"])
subprocess.run([drive, "clients", "1"], check=True)
wait = start([wexo, "wait", "%" + pane, "--timeout", str(secs)])
agent_wait = start([wexo, "wait", "%" + agent_pane, "--timeout", str(secs)])
loop = start(["bash", "-c", f"end=$((SECONDS+{secs})); while [ $SECONDS -lt $end ]; do sleep 0.5; done"])
tail = start(["tail", "-f", "/dev/null"])
results = {}
results["wexo wait, agent working"] = reap(*agent_wait)
results["wexo wait, no agent"] = reap(*wait)
results["bash loop of sleep 0.5"] = reap(*loop)
tail[0].terminate()
subprocess.run([wexo, "server", "stop"], check=True, **quiet)
results["wexo events (no events)"] = reap(*events)
results["tail -f /dev/null"] = reap(*tail)
print(f"{'process':28} {'cpu ms':>8} {'wall s':>7} {'cpu ms/s':>9} {'% core':>7}")
for name, (cpu, wall, status) in results.items():
    print(f"{name:28} {cpu*1000:8.1f} {wall:7.1f} {cpu*1000/wall:9.3f} {100*cpu/wall:7.3f}")
print(f"one `wexo wait --timeout 0` (start-up and one round): {once*1000:.1f} ms cpu")
for k in ("wexo wait, agent working", "wexo wait, no agent", "wexo events (no events)"):
    cpu, wall, _ = results[k]
    print(f"{k} without that start-up: {max(cpu - once, 0)*1000/wall:.3f} cpu ms/s = {100*max(cpu - once, 0)/wall:.3f} % core")
codes = [os.waitstatus_to_exitcode(results[k][2]) for k in ("wexo wait, agent working", "wexo wait, no agent", "wexo events (no events)")]
print(f"exit statuses {codes} (124, 124, 0 expected)")
PY
