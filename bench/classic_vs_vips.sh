#!/bin/sh
# The classic enlargement (mode 2, edge-directed) of a 12-megapixel JPEG at 2x
# and 3x beside `vips resize --kernel lanczos3` of the same file: whole
# processes, run in turn by farm-bench, ratios ours / vips (medians of the
# pairs). Ours is `bench_enlarge_modes --photo`: it reads and decodes the
# file, denoises the luma, enlarges and adds grain, and keeps the 16-bit
# result in memory; vips writes its 8-bit result to a .v file in /dev/shm.
# The machine's load is printed first: the figures mean little when other
# work holds the processors.
# Usage: bench/classic_vs_vips.sh [BUILD] [RUNS]   (default build/plain, 5)
# Needs vips (libvips-tools), ImageMagick and farm-bench.
set -eu
cd "$(dirname "$0")/.."
build=${1:-build/plain}
runs=${2:-5}
ours="$build/bench/bench_enlarge_modes"
for tool in vips convert farm-bench; do
    command -v $tool >/dev/null || { echo "classic_vs_vips.sh: $tool is not installed" >&2; exit 1; }
done
[ -x "$ours" ] || { echo "classic_vs_vips.sh: $ours is not built (-DORBISCA_BENCH=ON)" >&2; exit 1; }

work=$(mktemp -d /dev/shm/orbisca-classic.XXXXXX)
trap 'rm -rf "$work"' EXIT INT TERM
convert -seed 7 -size 4000x3000 plasma:fractal -blur 0x1 -quality 92 "$work/photo.jpg"

echo "load: $(cat /proc/loadavg) on $(nproc) processors"
for scale in 2 3; do
    out=$(farm-bench -n "$runs" --timeout 1200 \
        --vs "vips resize $work/photo.jpg $work/out.v $scale --kernel lanczos3" \
        -- "$ours" --photo "$work/photo.jpg" 2 "$scale")
    echo "$out" | grep -E "^(A|B) (wall|cpu) s|^A/B (wall|cpu)"
    ratio=$(echo "$out" | awk '/^A\/B wall/ {print $4}')
    echo "classic ${scale}x / vips lanczos3, wall (median): $ratio"
    rm -f "$work/out.v"
done
