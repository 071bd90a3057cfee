#!/bin/sh
# Start of ombrel-desktop to the first page shown in its main window, beside a
# bare WebKitGTK window loading the same page, as median and min of
# APP_BENCH_RUNS starts each (default 15).
#   bench/app/app.sh <build dir>
set -eu
build=${1:-build}
if [ -n "${DISPLAY:-}" ]; then
  exec "$build/bin/app_start_bench" "$build/bin/ombrel-desktop"
fi
exec xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "$build/bin/app_start_bench" "$build/bin/ombrel-desktop"
