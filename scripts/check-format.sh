#!/bin/sh
# Fails when a C++ file of the tree differs from .clang-format (clang-format
# 14, Debian 12), naming the places; `scripts/check-format.sh --fix` formats
# them instead.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
list() {
    if git rev-parse --git-dir >/dev/null 2>&1; then
        git ls-files -z '*.cpp' '*.h'
    else
        find . -path './build*' -prune -o \( -name '*.cpp' -o -name '*.h' \) -print0
    fi
}
if [ "${1:-}" = "--fix" ]; then
    list | xargs -0 -P"$(nproc)" -n 16 clang-format -i
    exit 0
fi
if ! list | xargs -0 -P"$(nproc)" -n 16 clang-format --dry-run -Werror; then
    echo "check-format: the files above differ from .clang-format; scripts/check-format.sh --fix formats them." >&2
    exit 1
fi
