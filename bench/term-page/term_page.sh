#!/usr/bin/env bash
# Paint time of the terminal page beside @xterm/xterm; $1 is the build folder.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
cd "$(dirname "$0")"
OMBREL_FRAME_MAKER="$build/bin/term_frame_maker" exec node term_page_bench.mjs
