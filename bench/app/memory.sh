#!/bin/sh
# Resident memory of the app with the drawer open and one kept shell, beside
# a bare WebKitGTK window showing the same page.
#   bench/app/memory.sh <build dir>
set -eu
build=${1:-build}
script="$(dirname "$0")/memory.py"
if [ -n "${DISPLAY:-}" ]; then
  exec python3 "$script" "$build"
fi
exec xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" python3 "$script" "$build"
