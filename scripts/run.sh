#!/bin/sh
# Installs what is missing, builds, and starts two kvhost windows that meet in
# one collaboration session with the same scene open: Alice's host serves the
# session itself and joins it, Bob's host joins the address Alice's prints.
# Alice looks from above the front corner (the isometric view), Bob from the
# back: Bob sees Alice's avatar above the model, with her name plate and the
# line of sight to where she looks. Once in, Alice pins a review note on the
# model and measures across its base plate, shown to both (the points are
# data/assembly.gltf's; other scenes get them where they fall).
# With a display both stay open until both are closed (Ctrl+C ends both).
# Without one both run under a virtual X server (Xvfb, so that the scene is
# drawn): Bob's host saves its main window, the view with Alice's avatar,
# her note and her measurement, the Collaboration panel with both
# participants and the Review panel, to a PNG file, the script says where,
# and ends.
# Extra arguments go to both hosts; without any, both open data/assembly.gltf.
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
if [ -z "${KALVO_RUN_UNDER_XVFB:-}" ]; then
    "$ROOT/scripts/deps.sh"
    BUILD_DIR=$("$ROOT/scripts/build.sh")
else
    BUILD_DIR=$KALVO_RUN_UNDER_XVFB
fi
if [ $# -eq 0 ]; then
    set -- "$ROOT/data/assembly.gltf"
fi

# No display: run the whole script again inside one virtual X server that
# both hosts share, with Mesa's software OpenGL.
if [ -z "${KALVO_RUN_UNDER_XVFB:-}" ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] \
    && [ -z "${QT_QPA_PLATFORM:-}" ] && command -v xvfb-run >/dev/null 2>&1; then
    KALVO_RUN_UNDER_XVFB=$BUILD_DIR exec xvfb-run -a -s "-screen 0 1920x1080x24" "$0" "$@"
fi
KVHOST="$BUILD_DIR/bin/kvhost"
ALICE_LOG="$BUILD_DIR/kvhost-alice.log"
BOB_LOG="$BUILD_DIR/kvhost-bob.log"
SCREENSHOT="$BUILD_DIR/collaboration-screenshot.png"
SESSION=demo
# Alice's note and measurement, in the scene's millimetres: the top of the
# left cylinder, and the front edge of the base plate (400 mm).
NOTE="-120,120,0:Check the clearance here"
MEASUREMENT="-200,20,100:200,20,100"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    # Without Xvfb the panel is still saved, but the view stays empty.
    export QT_QPA_PLATFORM=offscreen
fi
HEADLESS=no
if [ -n "${KALVO_RUN_UNDER_XVFB:-}" ] || [ "${QT_QPA_PLATFORM:-}" = "offscreen" ] \
    || [ "${QT_QPA_PLATFORM:-}" = "minimal" ]; then
    HEADLESS=yes
fi

# No host outlives the script, however it ends.
ALICE_PID=""
BOB_PID=""
stop_hosts() {
    for pid in $BOB_PID $ALICE_PID; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in $BOB_PID $ALICE_PID; do
        wait "$pid" 2>/dev/null || true
    done
    ALICE_PID=""
    BOB_PID=""
}
trap stop_hosts EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

show_log() {
    echo "--- $1" >&2
    tail -n 20 "$1" >&2 || true
}

# Alice serves on a free loopback port that the system picks, joins her own
# session and prints its full address.
"$KVHOST" --serve 127.0.0.1:0 --join "$SESSION" --user-name Alice --room Lab --color Orange --view iso \
    --add-note "$NOTE" --add-measurement "$MEASUREMENT" "$@" \
    >"$ALICE_LOG" 2>&1 &
ALICE_PID=$!

ADDRESS=""
waited=0
while [ -z "$ADDRESS" ]; do
    # The line is in the user's language: it is known by the address's form.
    ADDRESS=$(sed -n "s|^[^:]*: \([^ ]*:[0-9][0-9]*/$SESSION\)\$|\1|p" "$ALICE_LOG" | head -n 1)
    [ -n "$ADDRESS" ] && break
    if ! kill -0 "$ALICE_PID" 2>/dev/null || [ "$waited" -ge 600 ]; then
        echo "Alice's kvhost did not start its session." >&2
        show_log "$ALICE_LOG"
        exit 1
    fi
    sleep 0.1
    waited=$((waited + 1))
done
sed -n 's/^Serving collaboration sessions at /Alice serves collaboration sessions at /p' "$ALICE_LOG"
echo "Session address: $ADDRESS"

if [ "$HEADLESS" = "yes" ]; then
    echo "No display: both hosts run on a virtual screen; Bob's saves his window once both are in."
    rm -f "$SCREENSHOT"
    if "$KVHOST" --join "$ADDRESS" --user-name Bob --room Office --color Blue --view back \
        --screenshot "$SCREENSHOT" --wait-participants 2 --wait-notes 1 --wait-measurements 1 "$@" \
        >"$BOB_LOG" 2>&1; then
        grep '^Screenshot of ' "$BOB_LOG" || true
        echo "The screenshot is $SCREENSHOT"
        exit 0
    fi
    echo "Bob's kvhost could not take the screenshot." >&2
    show_log "$BOB_LOG"
    show_log "$ALICE_LOG"
    exit 1
fi

"$KVHOST" --join "$ADDRESS" --user-name Bob --room Office --color Blue --view back "$@" >"$BOB_LOG" 2>&1 &
BOB_PID=$!
echo "Two hosts are open, Alice's and Bob's, in one session. Close both windows, or press Ctrl+C, to end."
echo "Their logs: $ALICE_LOG, $BOB_LOG"
wait "$ALICE_PID" || true
wait "$BOB_PID" || true
ALICE_PID=""
BOB_PID=""
