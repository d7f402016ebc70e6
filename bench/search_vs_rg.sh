#!/usr/bin/env bash
# The content search beside ripgrep on one thread (`rg -j1 --no-config -n`), in three parts:
#  1. a corpus of files: by default a generated tree of about 256 MB of source-like text (a git
#     work tree with a .gitignore, ignored and hidden files, a few binary files), or the
#     directories SEARCH_ROOTS names (e.g. "/usr/include /usr/share/doc"); literal queries
#     (plain and ignoring case) and regular expressions (a word boundary next to non-ASCII text);
#  2. pathological patterns (empty loops, Unicode boundaries, a program of 200,000 instructions)
#     on one 50 MB text made of the corpus's text files;
#  3. patterns whose matches run on past their line, on texts of n and 2n bytes where every line
#     starts such a match: the time at 2n is about twice that at n where it is linear in the text
#     (four times where it grows with its square).
# PARTS picks the parts (default "1 2 3"); LINES is n in lines of the third (default 2,000,000).
# Each query runs both commands, pinned to one processor (CPU, default 0, or "none"), in RUNS
# rounds (default 10) of one run each after a round that warms the caches; the summary gives the
# median ratio of processor times (user plus system, which a loaded machine disturbs less than
# the wall clock) and its range over the rounds, and the same for the wall clock. Both print every matching line, with its path and number, into hyperfine's /dev/null:
# ripgrep the line as it finds it, our driver each hit's excerpt once the search has returned them
# all as one list. Generated files are removed afterwards, unless SEARCH_TREE names a directory
# to keep the generated tree in (generated when empty).
# Usage: bench/search_vs_rg.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
driver="$build/bench/search_driver"
[ -x "$driver" ] || { echo "no $driver; build the search_driver target first" >&2; exit 1; }
command -v rg >/dev/null || { echo "ripgrep is missing; scripts/setup installs it" >&2; exit 1; }
command -v hyperfine >/dev/null || { echo "hyperfine is missing; scripts/setup installs it" >&2; exit 1; }

work=$(mktemp -d /tmp/wexo-search-XXXXXX)
trap 'rm -rf "$work"' EXIT
runs=${RUNS:-10}
parts=${PARTS:-1 2 3}
lines=${LINES:-2000000}
cpu=${CPU:-0}
pin=()
[ "$cpu" = none ] || pin=(taskset -c "$cpu")
if [ -n "${SEARCH_ROOTS:-}" ]; then
  read -r -a roots <<<"$SEARCH_ROOTS"
else
tree=${SEARCH_TREE:-$work/tree}
roots=("$tree")
mkdir -p "$tree"
if [ -z "$(ls -A "$tree")" ]; then
  python3 - "$tree" <<'PY'
import os, random, sys
root = sys.argv[1]
rnd = random.Random(1)
words = ["return", "self", "value", "count", "index", "buffer", "result", "error", "config", "handler",
         "request", "reply", "stream", "socket", "path", "entry", "state", "query", "limit", "offset"]
words += ["".join(rnd.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rnd.randint(3, 10))) for _ in range(3000)]
types = ["int", "size_t", "std::string", "Result<void>", "bool", "uint64_t", "auto"]
def ident():
    return "_".join(rnd.choice(words) for _ in range(rnd.randint(1, 3)))
def line():
    k = rnd.random()
    ind = "  " * rnd.randint(0, 4)
    if k < 0.15: return f"{ind}return {ident()}({ident()}, {rnd.randint(0, 9999)});"
    if k < 0.30: return f"{ind}{rnd.choice(types)} {ident()} = {ident()}.{ident()}({ident()});"
    if k < 0.40: return f"{ind}if ({ident()} != {ident()}) {{"
    if k < 0.50: return f"{ind}// {' '.join(rnd.choice(words) for _ in range(rnd.randint(4, 14)))}"
    if k < 0.55: return f"{ind}throw {ident().capitalize()}Error(\"{ident()} failed: {ident()}\");"
    if k < 0.60: return f"{ind}}}"
    if k < 0.62: return ""
    if k < 0.6202: return f"{ind}auto quokka_zebra = {ident()}();  // naïve café Größe"
    return f"{ind}{ident()}({', '.join(ident() for _ in range(rnd.randint(0, 4)))});"
pool = [line() for _ in range(200000)]
total = 0
target = 256 * 1024 * 1024
n = 0
while total < target:
    d = os.path.join(root, f"mod{n % 23:02d}", f"part{n % 17:02d}", f"sub{n % 5}")
    os.makedirs(d, exist_ok=True)
    size = int(rnd.lognormvariate(10.2, 1.0))  # about 27 KB typical, some far larger
    lines, got = [], 0
    while got < size:
        l = rnd.choice(pool)
        lines.append(l)
        got += len(l) + 1
    data = "\n".join(lines) + "\n"
    ext = rnd.choice([".cc", ".h", ".py", ".rs", ".txt"])
    with open(os.path.join(d, f"file{n:05d}{ext}"), "w") as f:
        f.write(data)
    total += len(data.encode())
    n += 1
# What both searches leave out: ignored files and directories, hidden ones, binary files.
with open(os.path.join(root, ".gitignore"), "w") as f:
    f.write("*.log\ntarget/\n")
for name in ["target/debug/out.txt", "mod00/run.log", ".hidden/notes.txt"]:
    p = os.path.join(root, name)
    os.makedirs(os.path.dirname(p), exist_ok=True)
    with open(p, "w") as f:
        f.write("\n".join(rnd.choice(pool) for _ in range(20000)) + "\n")
for i in range(20):
    with open(os.path.join(root, f"mod{i:02d}", f"blob{i}.bin"), "wb") as f:
        f.write(rnd.randbytes(1 << 20))
print(f"{n} files, {total / 1e6:.0f} MB of text")
PY
  git -C "$tree" init -q
fi
fi
du -shc "${roots[@]}" | tail -1
uptime

summary=()
# Runs both sides of one query: name, our command, ripgrep's command (each a single string).
# Each round is one hyperfine call that runs both once, so that the two runs of a round share
# the machine's load of the moment; the ratio of a round is that of their processor times.
compare() {
  local name=$1 ours=$2 theirs=$3
  rm -f "$work"/round.*.json
  for ((round = 0; round <= runs; round++)); do
    # -i: ripgrep exits with 1 when it finds nothing. Round 0 warms the caches and is not kept.
    hyperfine -N -i --runs 1 --export-json "$work/round.$round.json" \
      -n rg "${pin[*]} $theirs" -n wexo "${pin[*]} $ours" >"$work/hyperfine.log" 2>&1 || {
      cat "$work/hyperfine.log" >&2
      summary+=("$name: failed")
      return
    }
  done
  summary+=("$name: $(python3 - "$work" "$runs" <<'PY'
import json, statistics, sys
work, runs = sys.argv[1], int(sys.argv[2])
cpu = {"wexo": [], "rg": []}
wall = {"wexo": [], "rg": []}
for i in range(1, runs + 1):
    for x in json.load(open(f"{work}/round.{i}.json"))["results"]:
        cpu[x["command"]].append(x["user"] + x["system"])
        wall[x["command"]].append(x["mean"])
ratios = sorted(w / r for w, r in zip(cpu["wexo"], cpu["rg"]))
walls = sorted(w / r for w, r in zip(wall["wexo"], wall["rg"]))
med = statistics.median
print(f"processor time wexo {med(cpu['wexo']) * 1000:.0f} ms, rg {med(cpu['rg']) * 1000:.0f} ms (medians);"
      f" ratio {med(ratios):.2f} (rounds {ratios[0]:.2f}-{ratios[-1]:.2f});"
      f" wall clock ratio {med(walls):.2f} ({walls[0]:.2f}-{walls[-1]:.2f})")
PY
)")
  echo "${summary[-1]}"
}

quoted_roots=$(printf "'%s' " "${roots[@]}")

if [[ " $parts " == *" 1 "* ]]; then
echo "== 1. the corpus"
# name | our flags | rg flags | pattern
queries=(
  "literal, rare||-F|quokka_zebra"
  "literal, common||-F|return"
  "literal, ignoring case|-i|-F -i|QUOKKA_ZEBRA"
  "regex, class-heavy|--regex||[A-Z][a-z]+Error\\("
  "regex, word class|--regex||\\w+_count\\b"
  "regex, boundary by non-ASCII|--regex||caf\\w\\b"
  "regex, word ending in é|--regex||\\b\\w+é\\b"
)
for q in "${queries[@]}"; do
  IFS='|' read -r name ours theirs pattern <<<"$q"
  echo "-- $name: $pattern ($("$driver" $ours -- "$pattern" "${roots[@]}" 2>&1 >/dev/null);" \
    "rg: $(rg -j1 --no-config -n $theirs -e "$pattern" "${roots[@]}" | wc -l) lines)"
  compare "$name" "$driver $ours -- '$pattern' $quoted_roots" "rg -j1 --no-config -n $theirs -e '$pattern' $quoted_roots"
done

fi

if [[ " $parts " == *" 2 "* ]]; then
echo "== 2. pathological patterns on 50 MB of the corpus's text"
python3 - "$work/50mb" "${roots[@]}" <<'PY'
import os, sys
out, roots, total = open(sys.argv[1], "wb"), sys.argv[2:], 0
for root in roots:
    for d, dirs, files in os.walk(root):
        dirs[:] = sorted(x for x in dirs if not x.startswith("."))
        for f in sorted(files):
            try:
                data = open(os.path.join(d, f), "rb").read(1 << 20)
            except OSError:
                continue
            if b"\0" in data[:8000]:
                continue
            try:
                data.decode()
            except UnicodeDecodeError:
                continue
            out.write(data if data.endswith(b"\n") else data + b"\n")
            total += len(data)
            if total >= 50 << 20:
                sys.exit(0)
PY
for pattern in '(a*)*b' '(?:a*)*c' '(a|aa)*b' '(\b|x)*' '\b\w{1,30}\b' 'é\b|a{200000}'; do
  echo "-- $pattern ($("$driver" --regex -- "$pattern" "$work/50mb" 2>&1 >/dev/null))"
  compare "pathological $pattern" "$driver --regex -- '$pattern' $work/50mb" "rg -j1 --no-config -n -e '$pattern' $work/50mb"
done

fi

if [[ " $parts " == *" 3 "* ]]; then
echo "== 3. matches running past their line, on n and 2n bytes"
python3 - "$work" "$lines" <<'PY'
import sys
w, n = sys.argv[1], int(sys.argv[2])
for n, name in [(n, "n"), (2 * n, "2n")]:
    open(f"{w}/ab.{name}", "w").write("a b y\n" * n)
    open(f"{w}/abcr.{name}", "w").write("a b y\r\n" * n)
    open(f"{w}/blank.{name}", "w").write("\n" * (6 * n))
    open(f"{w}/eb.{name}", "w").write("é b y\n" * n)
PY
for q in '[ab][^x]*|ab' 'a[^x]*$|ab' 'a[^x]*$|abcr' '\s+$|blank' '\b[éa][^x]*|eb'; do
  IFS='|' read -r pattern file <<<"$q"
  for size in n 2n; do
    echo "-- $pattern on $file ($size: $(stat -c %s "$work/$file.$size") bytes)"
    compare "past the line $pattern on $file.$size" "$driver --regex -- '$pattern' $work/$file.$size" \
      "rg -j1 --no-config -n -e '$pattern' $work/$file.$size"
  done
done
fi

echo
printf '%s\n' "${summary[@]}"
