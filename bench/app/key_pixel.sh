#!/bin/sh
# Key to pixel in the app's drawer and a card terminal, beside xterm and a
# VTE terminal on the same display (see key_pixel.py).
#   bench/app/key_pixel.sh <build dir>
set -eu
build=${1:-build}
script="$(dirname "$0")/key_pixel.py"
if [ -n "${DISPLAY:-}" ]; then
  exec python3 "$script" "$build"
fi
exec xvfb-run -a -s "-screen 0 3800x1200x24 -noreset" python3 "$script" "$build"
