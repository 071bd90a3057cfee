#!/usr/bin/env bash
# Runs a command on an X server of its own. The display number is drawn at
# random and tried, never probed for: an X server that probes for a free
# number (-displayfd alone) may unlink the socket of one that is running, and
# then that server takes no new clients. Xvfb writes the number once it is
# ready (-displayfd); a number in use makes it end, and another is tried.
# OWN_DISPLAY_WM=openbox runs that window manager on it first, and the
# command starts once it manages the display. The server never resets (by
# default it does once its last client goes, and refuses the clients that
# come meanwhile: a test that ends an app and starts the next would race it).
set -euo pipefail
# Two pipes: Xvfb may still hold the first open for a moment after writing
# its display, and a second reader would then see it close.
fifo=$(mktemp -u)
ready=$(mktemp -u)
mkfifo "$fifo" "$ready"
xvfb=
wm=
trap '[ -z "$wm" ] || kill "$wm" 2>/dev/null || true; [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true; wait 2>/dev/null || true; rm -f "$fifo" "$ready"' EXIT
display=
for _ in $(seq 1 50); do
  n=$((1000 + RANDOM % 30000))
  Xvfb ":$n" -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$fifo" 2>/dev/null &
  xvfb=$!
  if read -r display <"$fifo"; then break; fi
  wait "$xvfb" 2>/dev/null || true
  xvfb=
done
[ -n "$display" ] || { echo "own_display: no X server would start" >&2; exit 1; }
if [ "${OWN_DISPLAY_WM:-}" = openbox ]; then
  # The start-up command runs once openbox has taken the screen.
  DISPLAY=":$display" openbox --sm-disable --startup "sh -c 'echo up >$ready'" >/dev/null 2>&1 &
  wm=$!
  read -r _ <"$ready"
fi
status=0
DISPLAY=":$display" "$@" || status=$?
exit "$status"
