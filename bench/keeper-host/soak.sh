#!/bin/sh
# One keeper host, 16 viewers and 1 GB of mixed output: the host's memory
# through the run and the frames every viewer got.
#   bench/keeper-host/soak.sh <build dir>   (SOAK_MB, default 1024)
set -eu
build=${1:-build}
exec python3 "$(dirname "$0")/soak.py" "$build/bin/vsl-keeper-host"
