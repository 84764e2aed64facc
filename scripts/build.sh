#!/bin/sh
# Configures and builds everything with all cores; prints the build folder
# on standard output (the build talks on standard error). KALVO_JOBS limits
# the parallel jobs where several builds share the machine.
# KALVO_BUILD_TYPE=Debug builds with AddressSanitizer and UBSan in build-debug/,
# KALVO_BUILD_TYPE=Tsan with ThreadSanitizer in build-tsan/.
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_TYPE=${KALVO_BUILD_TYPE:-RelWithDebInfo}
if [ "$BUILD_TYPE" = "Debug" ]; then
    DEFAULT_DIR="$ROOT/build-debug"
elif [ "$BUILD_TYPE" = "Tsan" ]; then
    DEFAULT_DIR="$ROOT/build-tsan"
else
    DEFAULT_DIR="$ROOT/build"
fi
BUILD_DIR=${KALVO_BUILD_DIR:-$DEFAULT_DIR}

set -- -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="$BUILD_TYPE"
if command -v ccache >/dev/null 2>&1; then
    set -- "$@" -DCMAKE_CXX_COMPILER_LAUNCHER=ccache
fi
cmake "$@" >&2
cmake --build "$BUILD_DIR" -j"${KALVO_JOBS:-$(nproc)}" >&2
echo "$BUILD_DIR"
