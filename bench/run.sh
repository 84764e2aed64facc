#!/bin/sh
# Runs every benchmark once and prints the summary table: each figure of the
# project next to its reference, measured in the same run on this machine.
#
#   bench/run.sh [build folder] [--quick]
#
# Needs a build (scripts/build.sh) and, for the fan-out reference, Node.js
# with the ws package (scripts/bench-deps.sh). A few minutes in all.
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

if [ -n "$QUICK" ]; then
    REPETITIONS=10
else
    REPETITIONS=50
fi
"$BIN/bench_kvSession" $QUICK | tee "$OUT"
echo
QT_QPA_PLATFORM=offscreen "$BIN/bench_panel" "$REPETITIONS" 2>/dev/null | tee -a "$OUT"
echo
QT_QPA_PLATFORM=offscreen "$BIN/bench_bcf" 1000 3 2>/dev/null | grep -v '^|---' | grep -v '^| measure' | tee -a "$OUT"

echo
echo "| measure | project, this run | reference, this run | goal |"
echo "|---|---|---|---|"
grep '^| ' "$OUT"
