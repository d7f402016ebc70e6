#!/usr/bin/env bash
# `wexo worktree new` carrying the 25,000 ignored files that `.worktreeinclude` selects, in a
# repository of 50,000 files (1,000 folders of 25 tracked and 25 ignored files), beside its peers
# in one hyperfine run: git's own listing of those files, and `git worktree add` followed by a tar
# copy of what git lists. The verb runs against the stand-in server, which opens the new tab.
# Usage: bench/worktree_include.sh [BUILD_DIR] [FOLDERS]   (defaults: build, 1000)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
folders=${2:-1000}
command -v hyperfine >/dev/null || { echo "hyperfine is missing; scripts/setup installs it" >&2; exit 1; }
. bench/standin_env.sh

"$wexo" ws new bench >/dev/null
repo="$scratch/repo"
mkdir -p "$repo"
python3 - "$repo" "$folders" <<'PY'
import os, sys
repo, folders = sys.argv[1], int(sys.argv[2])
for d in range(folders):
    folder = os.path.join(repo, f"pkg{d // 100:02}", f"mod{d:04}")
    os.makedirs(folder)
    for f in range(25):
        open(os.path.join(folder, f"f{f:02}.c"), "w").write("int x;\n")
        open(os.path.join(folder, f"f{f:02}.local"), "w").write("secret\n")
open(os.path.join(repo, ".gitignore"), "w").write("*.local\n.wexo/\n")
open(os.path.join(repo, ".worktreeinclude"), "w").write("*.local\n")
PY
git -C "$repo" init -q -b main
git -C "$repo" -c user.email=b@e.nch -c user.name=bench add .
git -C "$repo" -c user.email=b@e.nch -c user.name=bench commit -q -m files
echo "tracked: $(git -C "$repo" ls-files | wc -l), ignored: $(git -C "$repo" ls-files -o -i --exclude-standard | wc -l)"

# What is measured carries every ignored file.
"$wexo" worktree new check --from main --no-setup --ws bench --repo "$repo" >/dev/null
carried=$(cd "$repo/.wexo/worktrees/check" && git ls-files -o -i --exclude-standard | wc -l)
echo "carried by a check run: $carried"

# Each run makes a worktree and a branch of its own; the one before is removed outside the timing.
echo 0 > "$scratch/n"
next='n=$(($(cat '"$scratch"'/n) + 1)); echo $n > '"$scratch"'/n'
prepare="rm -rf $repo/.wexo/worktrees $scratch/peer; git -C $repo worktree prune"
cd "$repo"
hyperfine --runs 5 --export-json "$scratch/include.json" --prepare "$prepare" --prepare "$prepare" --prepare true \
  -n 'wexo worktree new' "bash -c '$next; $wexo worktree new w\$n --from main --no-setup --ws bench >/dev/null'" \
  -n 'git worktree add, then tar of the listed files' "bash -c '$next; git worktree add -q -b p\$n $scratch/peer main &&
    git ls-files -z -o -i --exclude-standard | tar --null -T - -cf - | tar -C $scratch/peer -xf -'" \
  -n "git's listing" "git ls-files -z -o -i --exclude-standard --directory"
python3 - "$scratch/include.json" <<'PY'
import json, sys
r = {x["command"]: x["mean"] for x in json.load(open(sys.argv[1]))["results"]}
ours = r["wexo worktree new"]
for peer in ("git worktree add, then tar of the listed files", "git's listing"):
    print(f"ratio wexo worktree new / {peer}: {ours / r[peer]:.2f}")
PY
