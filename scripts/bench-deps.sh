#!/bin/sh
# Installs what the benchmarks need beyond what the build and the tests do:
# Node.js and its `ws` package for the reference WebSocket relay that the
# fan-out figure is measured against, and iproute2's ss, which counts what
# the server sends. Only the missing packages.
exec "$(dirname "$0")/deps.sh" nodejs node-ws iproute2
