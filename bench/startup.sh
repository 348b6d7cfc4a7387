#!/bin/sh
# Start-up to the first drawn window under a virtual X display: the program
# started on a photo beside plain image viewers started on the same photo
# (feh when installed, and ImageMagick's display), each timed five times from
# its start until the screen first shows a pixel that is not black, and the
# medians printed side by side. The screen is read by bench_first_draw (built
# beside the program with -DORBISCA_BENCH=ON) every few milliseconds; without
# it, by dumps of the root window polled with xwd, some tens of milliseconds
# apart. The empty screen is black, and so is a window mapped before anything
# is drawn into it. One more row starts the program with SDL's accelerated (OpenGL
# texture) framebuffer, as it started before it asked for the plain surface.
# The photo is made here (3000 x 2000 JPEG). Last, the shared objects of each
# program: those ldd lists and those mapped when it first draws (median).
# Usage: bench/startup.sh [PROGRAM]   (default build/plain/orbisca)
# Needs Xvfb, xwd (x11-apps) and ImageMagick.
set -eu
cd "$(dirname "$0")/.."
program=${1:-build/plain/orbisca}
runs=5
for tool in Xvfb xwd convert; do
    command -v $tool >/dev/null || { echo "startup.sh: $tool is not installed" >&2; exit 1; }
done
[ -x "$program" ] || { echo "startup.sh: $program is not built" >&2; exit 1; }
viewers=display
if command -v feh >/dev/null; then viewers="feh display"; fi

work=$(mktemp -d)
xpid=""
cleanup() {
    [ -n "$xpid" ] && kill "$xpid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT INT TERM
mkdir -p "$work/home/Pictures" "$work/data" "$work/config"
convert -size 3000x2000 plasma:fractal -seed 7 -quality 90 "$work/photo.jpg" 2>/dev/null ||
    convert -size 3000x2000 gradient:navy-orange -quality 90 "$work/photo.jpg"

# A display number nobody holds.
n=90
while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
export DISPLAY=:$n
Xvfb "$DISPLAY" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xpid=$!
i=0
until xwd -root -silent >/dev/null 2>&1; do
    i=$((i + 1))
    [ $i -lt 100 ] || { echo "startup.sh: Xvfb did not start" >&2; exit 1; }
    sleep 0.05
done

# Whether the screen is all black: the pixels end the dump, four bytes each.
bytes=$((1280 * 800 * 4))
black() { xwd -root -silent 2>/dev/null | tail -c $bytes | cmp -s -n $bytes - /dev/zero; }
black || { echo "startup.sh: the empty screen is not black" >&2; exit 1; }

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# Milliseconds from the start of "$@" to the first screen that is not all
# black; the program is then ended and the screen is black again.
drawer=$(dirname "$program")/bench/bench_first_draw
time_first_draw() {
    if [ -x "$drawer" ]; then
        HOME=$work/home XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config SDL_VIDEODRIVER=x11 \
            "$drawer" --maps "$work/maps" "$@" 2>/dev/null || echo 20000
        return
    fi
    t0=$(now_ms)
    HOME=$work/home XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config SDL_VIDEODRIVER=x11 \
        "$@" >/dev/null 2>&1 &
    pid=$!
    while black; do
        if [ $(($(now_ms) - t0)) -gt 20000 ]; then
            echo "startup.sh: nothing drawn within 20 s by $1" >&2
            break
        fi
    done
    t1=$(now_ms)
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    while ! black; do sleep 0.05; done
    echo $((t1 - t0))
}

median() { sort -n | sed -n "$(((runs + 1) / 2))p"; }

# The rows: a label, then the command (the photo follows it).
row_command() {
    case $1 in
    orbisca) echo "$program" ;;
    orbisca-gl) echo "env SDL_FRAMEBUFFER_ACCELERATION=1 $program" ;;
    *) echo "$1" ;;
    esac
}
rows="orbisca orbisca-gl $viewers"

# One untimed start of each first: the files they read come from the cache in
# every timed run.
for row in $rows; do
    time_first_draw $(row_command $row) "$work/photo.jpg" >/dev/null
done
for r in $(seq $runs); do
    for row in $rows; do
        echo "$(time_first_draw $(row_command $row) "$work/photo.jpg")" >>"$work/$row.times"
        [ -f "$work/maps" ] && cat "$work/maps" >>"$work/$row.maps" && rm -f "$work/maps"
    done
done
echo "startup: first drawn window under Xvfb 1280 x 800, 3000 x 2000 JPEG, median of $runs runs (ms)"
printf '%-12s %8s %12s  %s\n' "program" "median" "/ viewer" "runs"
viewer=$(echo $viewers | awk '{ print $1 }')
vm=$(median <"$work/$viewer.times")
for row in $rows; do
    m=$(median <"$work/$row.times")
    printf '%-12s %8s %12s %s\n' "$row" "$m" "$(awk -v a="$m" -v b="$vm" 'BEGIN { printf "%.2f", a / b }')" \
        "$(tr '\n' ' ' <"$work/$row.times")"
done
echo "(/ viewer: against $viewer; screen read by $([ -x "$drawer" ] && echo bench_first_draw || echo xwd))"
if [ -x "$drawer" ]; then
    echo "shared objects: listed by ldd (without the vDSO), mapped at the first draw (median)"
    for row in $rows; do
        exe=$(command -v "$(row_command $row | awk '{ print $NF }')")
        printf '%-12s %6s %6s\n' "$row" "$(ldd "$exe" | grep -vc vdso)" "$(median <"$work/$row.maps")"
    done
fi
