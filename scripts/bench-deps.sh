#!/bin/sh
# Installs what the benchmarks need beyond scripts/deps.sh: Node.js and its
# `ws` package for the reference WebSocket relay that the fan-out figure is
# measured against. Only the missing packages; sudo only when not root.
set -eu

"$(dirname "$0")/deps.sh"

PACKAGES="nodejs node-ws"
missing=""
for package in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $package"
    fi
done
if [ -z "$missing" ]; then
    exit 0
fi

echo "Installing:$missing"
if [ "$(id -u)" -eq 0 ]; then
    SUDO=""
elif command -v sudo >/dev/null 2>&1; then
    SUDO="sudo"
else
    echo "These packages are missing and neither root nor sudo is available:$missing" >&2
    exit 1
fi
$SUDO apt-get update
# shellcheck disable=SC2086 # the list is meant to split into words
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends $missing
