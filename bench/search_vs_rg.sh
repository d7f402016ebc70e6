#!/usr/bin/env bash
# The content search beside ripgrep on one thread (`rg -j1 --no-config -n`), on the same
# generated tree of about 256 MB of source-like text (a git work tree with a .gitignore, ignored
# and hidden files, a few binary files), for literal and regular-expression queries (one with a
# word boundary next to non-ASCII text); one hyperfine run per query, then the ratios of the mean
# wall-clock times and of the processor times (user plus system, which a loaded machine disturbs
# less). Both print every matching line, with its path and number, into hyperfine's /dev/null:
# ripgrep the line as it finds it, our driver each hit's excerpt once the search has returned them
# all as one list. The tree is generated here and removed afterwards, unless SEARCH_TREE names a
# directory to keep it in (generated when empty).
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
tree=${SEARCH_TREE:-$work/tree}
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
du -sh "$tree"

# name | our flags | rg flags | pattern
queries=(
  "literal, rare||-F|quokka_zebra"
  "literal, common||-F|return"
  "literal, ignoring case|-i|-F -i|QUOKKA_ZEBRA"
  "regex|--regex||[A-Z][a-z]+Error\\("
  "regex, word class|--regex||\\w+_count\\b"
  "regex, boundary by non-ASCII|--regex||caf\\w\\b"
)
summary=()
for q in "${queries[@]}"; do
  IFS='|' read -r name ours theirs pattern <<<"$q"
  echo "== $name: $pattern"
  "$driver" $ours -- "$pattern" "$tree" >/dev/null
  echo "rg: $(rg -j1 --no-config -n $theirs -e "$pattern" "$tree" | wc -l) lines"
  hyperfine -N --warmup 2 --runs 10 --export-json "$work/r.json" \
    -n "rg" "rg -j1 --no-config -n $theirs -e '$pattern' $tree" \
    -n "wexo" "$driver $ours -- '$pattern' $tree"
  summary+=("$name: $(python3 - "$work/r.json" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
cpu = {k: v["user"] + v["system"] for k, v in r.items()}
print(f"wexo {r['wexo']['mean'] * 1000:.0f} ms, rg {r['rg']['mean'] * 1000:.0f} ms, ratio {r['wexo']['mean'] / r['rg']['mean']:.2f}"
      f" (processor time: wexo {cpu['wexo'] * 1000:.0f} ms, rg {cpu['rg'] * 1000:.0f} ms, ratio {cpu['wexo'] / cpu['rg']:.2f})")
PY
)")
done
printf '%s\n' "${summary[@]}"
