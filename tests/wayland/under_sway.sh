#!/usr/bin/env bash
# Runs a command on a headless Wayland compositor of its own (sway, with
# XWayland beside it), GTK pointed at it: WAYLAND_DISPLAY and
# GDK_BACKEND=wayland are set and DISPLAY is unset for the command, and
# SWAYSOCK names the compositor's own socket for swaymsg.
set -euo pipefail
runtime=$(mktemp -d)
# Windows float, as on a desktop that does not tile: they keep their sizes.
cat >"$runtime/config" <<'EOF'
output HEADLESS-1 resolution 1280x800 bg #000000 solid_color
xwayland enable
for_window [title=".*"] floating enable
EOF
as=()
if [ "$(id -u)" -eq 0 ]; then
  # sway will not run as root.
  chown nobody: "$runtime"
  as=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi
chmod 700 "$runtime"
XDG_RUNTIME_DIR=$runtime HOME=$runtime WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 \
  WLR_RENDERER=pixman "${as[@]}" sway -c "$runtime/config" >"$runtime/sway.log" 2>&1 &
sway=$!
trap 'kill "$sway" 2>/dev/null || true; wait "$sway" 2>/dev/null || true; rm -rf "$runtime"' EXIT
socket=
ipc=
for _ in $(seq 200); do
  socket=$(cd "$runtime" && ls wayland-[0-9] 2>/dev/null | head -n1) || true
  ipc=$(cd "$runtime" && ls sway-ipc.*.sock 2>/dev/null | head -n1) || true
  [ -n "$socket" ] && [ -S "$runtime/$socket" ] && [ -n "$ipc" ] && [ -S "$runtime/$ipc" ] && break
  kill -0 "$sway" 2>/dev/null || break
  sleep 0.05
done
if [ -z "$socket" ]; then
  echo "under_sway: sway did not start" >&2
  cat "$runtime/sway.log" >&2
  exit 1
fi
status=0
# An absolute WAYLAND_DISPLAY: programs started with a runtime folder of
# their own still reach the compositor.
env -u DISPLAY XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY="$runtime/$socket" SWAYSOCK="$runtime/$ipc" \
  GDK_BACKEND=wayland "$@" ||
  status=$?
exit "$status"
