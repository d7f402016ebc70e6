#!/usr/bin/env bash
# Checking a 256 MiB image's SHA-256 against its release list (`wexo-updater verify`, which also
# has the image extract its desktop entry and updater) beside `sha256sum` of the same file, in one
# hyperfine run; prints the ratio. The image is generated here and removed afterwards.
# Usage: bench/updater_verify.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
updater="$build/updater/wexo-updater"
maker="$build/testing/wexo-test-image"
for exe in "$updater" "$maker"; do
  [ -x "$exe" ] || { echo "no $exe; build the wexo-updater and wexo-test-image targets first" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c $((256 * 1024 * 1024 - 1024 * 1024)) /dev/urandom > "$work/payload"
asset=wexo-bench-x86_64.AppImage
"$maker" make "$work/$asset" --label bench --start exit \
  --text usr/share/applications/wexo.desktop=$'[Desktop Entry]\nX-AppImage-Version=1.0\n' \
  --text usr/bin/wexo-updater=updater --file usr/lib/payload="$work/payload"
rm "$work/payload"
(cd "$work" && sha256sum "$asset" > checksums.txt)
mkdir "$work/stage"
hyperfine -N --warmup 2 --runs 10 --export-json "$work/result.json" \
  -n 'sha256sum' "sha256sum $work/$asset" \
  -n 'wexo-updater verify' "$updater verify $work/$asset $work/checksums.txt $asset $work/stage 1.0"
python3 - "$work/result.json" <<'PY'
import json, sys
r = {x["command"]: x["mean"] for x in json.load(open(sys.argv[1]))["results"]}
print(f"ratio wexo-updater verify / sha256sum: {r['wexo-updater verify'] / r['sha256sum']:.3f}")
PY
