#!/bin/sh
# Installs what is missing, builds, and runs every test suite (offscreen).
# KALVO_BUILD_TYPE=Debug runs them under AddressSanitizer and UBSan.
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
"$ROOT/scripts/deps.sh"
# The code stays as .clang-format says.
"$ROOT/scripts/check-format.sh"
BUILD_DIR=$("$ROOT/scripts/build.sh")
cd "$BUILD_DIR"
exec ctest --output-on-failure -j"$(nproc)" "$@"
