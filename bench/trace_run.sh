#!/usr/bin/env bash
# A timed command-line trace run: the triplet example, 10,000 random rays from the source volume,
# spot images written; prints the wall time, rays per second and the peak memory (max RSS).
set -euo pipefail
cd "$(dirname "$0")/.."
bin=build/release/bin
rays=${1:-10000}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
start=$(date +%s.%N)
/usr/bin/time -f "%M" -o "$out/rss" "$bin/pelmora" trace "$bin/Examples/MicroprobeTriplet.pvsx" \
  --mode random --source rect --volume -n "$rays" --seed 1 --no-slits --tubes --no-progress \
  --png "$out" --view x-y --view x-th --view y-ph --pixels 128 >/dev/null
end=$(date +%s.%N)
awk -v s="$start" -v e="$end" -v n="$rays" -v rss="$(cat "$out/rss")" \
  'BEGIN { printf "%d rays in %.2f s: %.0f rays/s, peak memory %.1f MB\n", n + 1, e - s, (n + 1) / (e - s), rss / 1024 }'
