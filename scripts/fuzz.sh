#!/bin/sh
# Builds the fuzz targets with clang (in build-fuzz/, or KALVO_FUZZ_DIR) and
# runs all of them at once for the given number of seconds, the machine's
# cores shared among them, each with its seed corpus. Findings land in
# build-fuzz/fuzz-findings/<target>/; the exit status is 1 when any target
# found a crash.
#   scripts/fuzz.sh 600
set -eu

SECONDS_TO_RUN=${1:-60}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${KALVO_FUZZ_DIR:-$ROOT/build-fuzz}
TARGETS="fuzz_kvSessionCodec fuzz_kvSessionConfig fuzz_kvSessionServer fuzz_kvSceneStream fuzz_kvBcfReader"

command -v clang++ >/dev/null 2>&1 || { echo "fuzz.sh: clang++ is needed" >&2; exit 2; }
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ -DKALVO_BUILD_FUZZ=ON -DKALVO_BUILD_TESTS=OFF \
    -DKALVO_BUILD_BENCH=OFF >&2
# shellcheck disable=SC2086 # the list is meant to split into words
cmake --build "$BUILD" -j"$(nproc)" --target $TARGETS fuzz_kvSessionCodec_seeds \
    fuzz_kvSessionServer_seeds fuzz_kvSceneStream_seeds fuzz_kvBcfReader_seeds >&2

BIN="$BUILD/bin"
WORK="$BUILD/fuzz-findings"
mkdir -p "$WORK"
for target in $TARGETS; do
    mkdir -p "$WORK/$target/corpus" "$WORK/$target/seeds"
done
"$BIN/fuzz_kvSessionCodec_seeds" "$WORK/fuzz_kvSessionCodec/seeds"
"$BIN/fuzz_kvSessionServer_seeds" "$WORK/fuzz_kvSessionServer/seeds"
"$BIN/fuzz_kvSceneStream_seeds" "$WORK/fuzz_kvSceneStream/seeds"
"$BIN/fuzz_kvBcfReader_seeds" "$WORK/fuzz_kvBcfReader/seeds"
printf '<kalvo_collaboration version="1" link="example.org:7470/team~pw"/>' \
    > "$WORK/fuzz_kvSessionConfig/seeds/plain"
printf '<?xml version="1.0"?>\n<kalvo_collaboration version="1" link="a&amp;b&#x41;"><x/></kalvo_collaboration>' \
    > "$WORK/fuzz_kvSessionConfig/seeds/entities"

count=$(echo $TARGETS | wc -w)
cores=$(nproc)
jobs=$((cores / count))
[ "$jobs" -ge 1 ] || jobs=1

pids=""
for target in $TARGETS; do
    (
        cd "$WORK/$target"
        "$BIN/$target" -fork="$jobs" -ignore_crashes=1 -max_total_time="$SECONDS_TO_RUN" \
            -artifact_prefix="$WORK/$target/" corpus seeds > log.txt 2>&1 || true
    ) &
    pids="$pids $!"
done
# shellcheck disable=SC2086
wait $pids

status=0
for target in $TARGETS; do
    runs=$(grep -o '^#[0-9]*' "$WORK/$target/log.txt" | tail -1 | tr -d '#')
    crashes=$(find "$WORK/$target" -maxdepth 1 \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
    echo "$target: ${runs:-?} runs, $crashes findings (log: $WORK/$target/log.txt)"
    [ "$crashes" -eq 0 ] || status=1
done
exit $status
