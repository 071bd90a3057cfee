#!/usr/bin/env bash
# Runs a command on an X server of its own. Xvfb picks a free display number
# itself (-displayfd), so runs started at the same moment cannot collide.
# OWN_DISPLAY_WM=openbox runs that window manager on it first, and the
# command starts once it manages the display.
set -euo pipefail
# Two pipes: Xvfb may still hold the first open for a moment after writing
# its display, and a second reader would then see it close.
fifo=$(mktemp -u)
ready=$(mktemp -u)
mkfifo "$fifo" "$ready"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" 2>/dev/null &
xvfb=$!
wm=
trap '[ -z "$wm" ] || kill "$wm" 2>/dev/null || true; kill "$xvfb" 2>/dev/null || true; wait 2>/dev/null || true; rm -f "$fifo" "$ready"' EXIT
read -r display <"$fifo"
if [ "${OWN_DISPLAY_WM:-}" = openbox ]; then
  # The start-up command runs once openbox has taken the screen.
  DISPLAY=":$display" openbox --sm-disable --startup "sh -c 'echo up >$ready'" >/dev/null 2>&1 &
  wm=$!
  read -r _ <"$ready"
fi
status=0
DISPLAY=":$display" "$@" || status=$?
exit "$status"
