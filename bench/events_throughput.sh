#!/usr/bin/env bash
# `wexo events --json` on 100,000 events that the stand-in pushes as fast as it can write them,
# beside the same bytes through `cat`: a producer writes the same NDJSON lines into a Unix stream
# socket, one write per line as the server writes one frame per event, and cat copies them to the
# reader.
# Each side is timed from the first event written to the last line read; the ratio is wexo's
# rate over cat's (goal: at least 0.5). Two events: an agent report of realistic size (its JSON
# value is passed on as its compact text), and a pane exit. Also shows each wexo run's wall time,
# its CPU time and its peak resident memory.
# Usage: bench/events_throughput.sh [BUILD_DIR] [COUNT]   (defaults: build, 100000)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
count=${2:-100000}
. bench/standin_env.sh

python3 - "$wexo" "$drive" "$count" <<'PY'
import os, socket, subprocess, sys, time
wexo, drive, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
events = {
    "agent report": ('{"agent_status":{"pane_id":12,"json":{"status":"working","message":"Editing src/main.rs",'
                     '"session_id":"5f0c6a2e-9b1d-4c3e-8f7a-2d4b6c8e0a1f","launch_argv":["claude","--resume"],'
                     '"rich":true,"cwd":"/home/me/src/app","activity":41,"turns":7,"inferred":false,'
                     '"readout":{"permission_mode":"default","model":"opus","effort":null}}}}'),
    "pane exit": '{"pane_exited":{"pane_id":3,"code":0}}',
}

def drain(fd, lines):
    """Reads until `lines` line feeds have arrived; the bytes and the time of the last read."""
    chunks, seen = [], 0
    while seen < lines:
        b = os.read(fd, 1 << 20)
        if not b:
            sys.exit(f"output ended after {seen} lines")
        chunks.append(b)
        seen += b.count(b"\n")
    return b"".join(chunks), time.monotonic()

def best_of(n, run):
    return min((run() for _ in range(n)), key=lambda r: r[0])

def wexo_run(event):
    p = subprocess.Popen([wexo, "--json", "events"], stdout=subprocess.PIPE)
    subprocess.run([drive, "clients", "1"], check=True)
    t0 = time.monotonic()
    pusher = subprocess.Popen([drive, "push", str(count), event])
    out, t1 = drain(p.stdout.fileno(), count)
    pusher.wait()
    # Its peak resident memory, from the kernel's record of this program image (the rusage
    # figure would include the benchmark's own, forked before the exec), and its CPU time.
    with open(f"/proc/{p.pid}/status") as status:
        peak = next(int(l.split()[1]) for l in status if l.startswith("VmHWM:"))
    p.terminate()
    _, _, ru = os.wait4(p.pid, 0)
    p.returncode = 0
    wexo_runs.append((t1 - t0, ru.ru_utime + ru.ru_stime, peak / 1024))
    return t1 - t0, out

def cat_run(line):
    # The lines travel as the events do, over a Unix stream socket, one write each.
    theirs, ours = socket.socketpair(socket.AF_UNIX, socket.SOCK_STREAM)
    cat = subprocess.Popen(["cat"], stdin=theirs, stdout=subprocess.PIPE)
    theirs.close()
    t0 = time.monotonic()
    producer = subprocess.Popen([drive, "lines", str(count), line], stdout=ours)
    ours.close()
    out, t1 = drain(cat.stdout.fileno(), count)
    producer.wait()
    cat.wait()
    return t1 - t0, out

for name, event in events.items():
    wexo_runs = []
    w_secs, w_out = best_of(3, lambda: wexo_run(event))
    line = w_out.split(b"\n", 1)[0].decode()
    c_secs, c_out = best_of(3, lambda: cat_run(line))
    assert w_out == c_out, "wexo's lines differ from the bytes given to cat"
    mb = len(w_out) / 1e6
    print(f"{name}: {count} events, {mb:.1f} MB of NDJSON, best of 3 each")
    print(f"  wexo --json events: {w_secs*1000:8.1f} ms  {count/w_secs:10.0f} events/s  {mb/w_secs:7.1f} MB/s")
    print(f"  same bytes via cat: {c_secs*1000:8.1f} ms  {count/c_secs:10.0f} lines/s   {mb/c_secs:7.1f} MB/s")
    print(f"  ratio wexo / cat (rate): {c_secs / w_secs:.2f}")
    for secs, cpu, peak in wexo_runs:
        print(f"  wexo run: {secs*1000:8.1f} ms wall, {cpu*1000:7.1f} ms CPU, peak RSS {peak:6.1f} MB")
PY
