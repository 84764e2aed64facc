#!/bin/sh
# Runs every benchmark once and prints the summary table: each figure of the
# project next to its reference, measured in the same run on this machine.
#
#   bench/run.sh [build folder] [--quick]
#
# Needs a build (scripts/build.sh) and, for the Node references, Node.js
# with the ws package (scripts/bench-deps.sh); the nginx row needs Debian's
# nginx. About ten minutes in all (--quick: about two).
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR="$ROOT/build"
QUICK=""
for argument in "$@"; do
    case "$argument" in
        --quick) QUICK="--quick" ;;
        *) BUILD_DIR=$argument ;;
    esac
done
BIN="$BUILD_DIR/bin"
OUT=$(mktemp)
trap 'rm -f "$OUT"' EXIT

# As many connections as the hard open-file limit allows, for this shell's
# children too (the server raises its own soft limit as far as it needs).
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true

if [ -n "$QUICK" ]; then
    REPETITIONS=10
    POSE_SECONDS=5
    SCALEOUT="200 5 10 8"
else
    REPETITIONS=50
    POSE_SECONDS=10
    SCALEOUT="1000 5 20 10"
fi
echo "machine: $(nproc) processors, load $(cut -d' ' -f1-3 /proc/loadavg), open-file hard limit $(ulimit -Hn)"
"$BIN/bench_kvSession" $QUICK | tee "$OUT"
echo
"$BIN/bench_presence" 64 "$POSE_SECONDS" 8 | tee -a "$OUT"
echo
"$BIN/bench_presence" share "$POSE_SECONDS" | tee -a "$OUT"
echo
if command -v nginx >/dev/null 2>&1 || [ -x /usr/sbin/nginx ]; then
    # shellcheck disable=SC2086 # the sizes are words on purpose
    "$BIN/bench_scaleout" $SCALEOUT | tee -a "$OUT" || echo "bench_scaleout failed"
else
    echo "no nginx here: the row through nginx is left out (Debian: nginx-light)"
fi
echo
QT_QPA_PLATFORM=offscreen "$BIN/bench_panel" "$REPETITIONS" 2>/dev/null | tee -a "$OUT"
echo
"$BIN/bench_transfer" $QUICK | tee -a "$OUT"
echo
QT_QPA_PLATFORM=offscreen "$BIN/bench_bcf" 1000 3 2>/dev/null | grep -v '^|---' | grep -v '^| measure' | tee -a "$OUT"
"$BIN/bench_kvReviewNotes" 1000 "$([ -n "$QUICK" ] && echo 2 || echo 5)" 2>/dev/null | tee -a "$OUT"

echo
echo "| measure | project, this run | reference, this run | goal |"
echo "|---|---|---|---|"
grep '^| ' "$OUT"
