#!/bin/bash
# The rendering road end to end from a PNG file: the 600 x 300 mm grey plate at 500 dpi (70 megapixels)
# through `ostrelin render --grey --image` with error diffusion, decoding and engine together. Prints per
# run the wall and CPU time, megapixels per second (wall) and peak resident memory; with a second tool
# (REF_TOOL, say a build before a change) the two run in turn and their jobs must be the same bytes.
# Run by hand: bench/render_bench.sh [BUILD_DIR] [REF_TOOL] (default build); ROUNDS (default 3) runs of
# each. Scratch files go to TMPDIR as usual.
set -euo pipefail

SOURCE=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "${1:-$SOURCE/build}" && pwd)
REF=${2:-}
OSTRELIN=$BUILD/bin/ostrelin
W=$(mktemp -d "${TMPDIR:-/tmp}/ostrelin-render-bench.XXXXXX")
trap 'rm -rf "$W"' EXIT

python3 "$SOURCE/bench/make_plate_png.py" "$W/plate.png"
"$OSTRELIN" settings defaults --road render |
  python3 -c 'import json, sys; d = json.load(sys.stdin); d["rasterOptions"]["a6ErrorDiffusion"] = 1; json.dump(d, sys.stdout)' \
    > "$W/diffusion.json"
PIXELS=$((11811 * 5906))

# run NAME TOOL: one job, its figures on one line.
run() {
  local name=$1 tool=$2
  /usr/bin/time -f "%e %U %S %M" -o "$W/$name.time" \
    "$tool" render --grey --image "$W/plate.png" --settings "$W/diffusion.json" -o "$W/$name.job" 2> "$W/$name.err"
  read -r wall user sys kb < "$W/$name.time"
  awk -v n="$name" -v w="$wall" -v u="$user" -v s="$sys" -v kb="$kb" -v px="$PIXELS" \
    'BEGIN { printf "%-4s wall %6.2f s  cpu %6.2f s (user %.2f, sys %.2f)  %6.1f Mpixel/s  peak %6.1f MiB\n", n, w, u + s, u, s, px / 1e6 / w, kb / 1024 }'
}

for _ in $(seq "${ROUNDS:-3}"); do
  [ -n "$REF" ] && run ref "$REF"
  run new "$OSTRELIN"
  if [ -n "$REF" ]; then
    cmp -s "$W/ref.job" "$W/new.job" && echo "     same bytes" || echo "     DIFFERENT BYTES"
  fi
done
