#!/bin/sh
# Installs what is missing, builds, and starts kvhost with the Collaboration
# module. Without a display it runs offscreen and quits once started.
# Extra arguments go to kvhost (for example a .kvs session file).
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
"$ROOT/scripts/deps.sh"
BUILD_DIR=$("$ROOT/scripts/build.sh")

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "No display: starting kvhost offscreen, and quitting once it has started."
    export QT_QPA_PLATFORM=offscreen
    set -- --quit-after-start "$@"
fi
exec "$BUILD_DIR/bin/kvhost" "$@"
