#!/bin/sh
# Runs the pins benchmark, under Xvfb (Mesa's llvmpipe) when there is no
# display. Arguments go to bench_reviewpins (--pins, --frames, --triangles).
set -eu
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD_DIR=${KALVO_BUILD_DIR:-$ROOT/build}
if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1920x1080x24" env QT_QPA_PLATFORM=xcb LIBGL_ALWAYS_SOFTWARE=1 \
        "$BUILD_DIR/bin/bench_reviewpins" "$@"
fi
exec "$BUILD_DIR/bin/bench_reviewpins" "$@"
