#!/usr/bin/env bash
# Paint time of the terminal page beside @xterm/xterm, in WebKitGTK and in
# Chromium; $1 is the build folder.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
cd "$(dirname "$0")"
export OMBREL_FRAME_MAKER="$build/bin/term_frame_maker" OMBREL_PAINT_WEBKIT="$build/bin/term_paint_webkit"
if [ -n "${DISPLAY:-}" ]; then
  exec node term_page_bench.mjs
fi
exec xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" node term_page_bench.mjs
