#!/bin/sh
# Throughput (cat of a large file to 1 and to 16 viewers) and keystroke-to-echo
# latency of a kept session, measured against tmux in the same run.
#   bench/keeper-host/keeper_host.sh <build dir>   (KEEPER_BENCH_MB, default 100)
set -eu
build=${1:-build}
exec python3 "$(dirname "$0")/keeper_host_bench.py" "$build/bin/vsl-keeper-host"
