#!/bin/sh
# Runs the scene benchmark, under Xvfb when there is no display, for this
# build and, side by side, for the build before scenes were read in a process
# of their own (in-process Assimp, commit 1c6e8e0), built once into
# <build>/scene-baseline. KALVO_SCENE_BASELINE=none skips the baseline.
# Arguments go to bench_scene (for example --triangles 2000000, or further
# model files).
set -eu
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
# f3d is the reference viewer the figures are compared with.
"$ROOT/scripts/deps.sh" f3d
BUILD_DIR=${KALVO_BUILD_DIR:-$ROOT/build}
BASELINE=${KALVO_SCENE_BASELINE:-1c6e8e0}

run() {
    if [ -z "${DISPLAY:-}" ]; then
        xvfb-run -a -s "-screen 0 1920x1080x24" env QT_QPA_PLATFORM=xcb "$@"
    else
        "$@"
    fi
}

# A real model beside the generated ones, when Debian's samples are there.
REAL=/usr/share/assimp/models/PLY/pond.0.ply
[ -f "$REAL" ] || REAL=""

echo "== this build ($(git -C "$ROOT" rev-parse --short HEAD 2>/dev/null || echo unknown))"
# shellcheck disable=SC2086 # an empty REAL adds nothing
run "$BUILD_DIR/bin/bench_scene" "$@" $REAL

if [ "$BASELINE" = "none" ] || ! git -C "$ROOT" rev-parse --verify -q "$BASELINE^{commit}" >/dev/null; then
    exit 0
fi
SOURCE="$BUILD_DIR/scene-baseline/source"
if [ ! -d "$SOURCE" ]; then
    git -C "$ROOT" worktree add --detach "$SOURCE" "$BASELINE" >&2
fi
cmake -S "$SOURCE" -B "$BUILD_DIR/scene-baseline/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKALVO_BUILD_TESTS=OFF >&2
cmake --build "$BUILD_DIR/scene-baseline/build" -j"$(nproc)" --target bench_scene >&2
echo
echo "== in-process reading ($BASELINE)"
# shellcheck disable=SC2086
run "$BUILD_DIR/scene-baseline/build/bin/bench_scene" "$@" $REAL
