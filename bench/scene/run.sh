#!/bin/sh
# Runs the scene benchmark, under Xvfb when there is no display.
# Arguments go to bench_scene (for example --triangles 2000000).
set -eu
# f3d is the reference viewer the figures are compared with.
"$(dirname "$0")/../../scripts/deps.sh" f3d
BUILD_DIR=${KALVO_BUILD_DIR:-$(cd "$(dirname "$0")/../.." && pwd)/build}
BENCH="$BUILD_DIR/bin/bench_scene"
if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1920x1080x24" env QT_QPA_PLATFORM=xcb "$BENCH" "$@"
fi
exec "$BENCH" "$@"
