#!/usr/bin/env bash
# tostary on the compositor (run by under_sway.sh): its card shows in the
# top-right corner of the screen, on the compositor's overlay layer.
#   tostary_card.sh <tostary> <screenshot folder>
set -euo pipefail
tostary=$1
shots=$2
mkdir -p "$shots"
work=$(mktemp -d)
"$tostary" --title "A card on Wayland" --body "Shown in its corner" --timeout 60 \
  >"$work/out" 2>&1 &
card=$!
trap 'kill "$card" 2>/dev/null || true; wait "$card" 2>/dev/null || true; rm -rf "$work"' EXIT
# Bytes of the top-right corner that are not black.
lit() {
  grim -t ppm -g "$1" "$work/corner.ppm" 2>/dev/null || { echo 0; return; }
  tail -c +16 "$work/corner.ppm" | tr -d '\000' | wc -c
}
# Until the card has faded in: lit, and the same in two shots running.
corner=0
for _ in $(seq 200); do
  now=$(lit '880,0 400x300')
  [ "$now" -gt 20000 ] && [ "$now" -eq "$corner" ] && break
  corner=$now
  sleep 0.1
done
grim "$shots/wayland-tostary.png"
left=$(lit '0,400 400x400')
echo "lit bytes: top-right corner $corner, bottom-left $left"
cat "$work/out"
[ "$corner" -gt 20000 ]
[ "$left" -eq 0 ]
