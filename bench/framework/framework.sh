#!/bin/sh
# A page's command round trip and an event to a page and back, as median and
# p99, beside the same page's fetch() of a file from the app scheme.
#   bench/framework/framework.sh <build dir>   (FRAMEWORK_BENCH_CALLS, default 2000)
set -eu
build=${1:-build}
if [ -n "${DISPLAY:-}" ]; then
  exec "$build/bin/framework_round_trip"
fi
exec xvfb-run -a -s "-screen 0 1280x1024x24" "$build/bin/framework_round_trip"
