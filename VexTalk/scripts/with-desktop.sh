#!/usr/bin/env bash
# Runs a command inside a throw-away desktop: temporary HOME and XDG folders, an Xvfb
# display picked without races (-displayfd), a D-Bus session bus, gnome-keyring started and
# unlocked with a test password, and optionally the openbox window manager. On exit it
# stops exactly the processes it started and removes the folders.
#
#   VexTalk/scripts/with-desktop.sh [--wm] -- COMMAND [ARG...]
set -euo pipefail

wm=false
while [ $# -gt 0 ]; do
  case "$1" in
    --wm) wm=true; shift ;;
    --) shift; break ;;
    *) echo "usage: with-desktop.sh [--wm] -- COMMAND..." >&2; exit 2 ;;
  esac
done
[ $# -gt 0 ] || { echo "usage: with-desktop.sh [--wm] -- COMMAND..." >&2; exit 2; }

desk=$(mktemp -d "${TMPDIR:-/tmp}/vextalk-desktop-XXXXXX")
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$desk"
}
trap cleanup EXIT

export HOME="$desk/home" XDG_CONFIG_HOME="$desk/home/.config" XDG_DATA_HOME="$desk/home/.local/share"
export XDG_CACHE_HOME="$desk/home/.cache" XDG_RUNTIME_DIR="$desk/runtime"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

# Xvfb writes the display number it chose to the given descriptor.
exec {displayfd}<> <(:)
Xvfb -displayfd "$displayfd" -screen 0 1280x800x24 -nolisten tcp -auth /dev/null >"$desk/xvfb.log" 2>&1 &
pids+=($!)
display=""
# Up to 30 s: a loaded machine can take that long.
for _ in $(seq 300); do
  if read -r -t 0.1 -u "$displayfd" display && [ -n "$display" ]; then break; fi
done
exec {displayfd}>&-
[ -n "$display" ] || { echo "with-desktop: Xvfb did not start:" >&2; cat "$desk/xvfb.log" >&2; exit 1; }
export DISPLAY=":$display"

bus_info=$(dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1 \
  --address="unix:path=$XDG_RUNTIME_DIR/bus")
export DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p <<<"$bus_info")
pids+=("$(sed -n 2p <<<"$bus_info")")

# Always unlocked: a locked keyring would open a prompt that waits forever.
printf 'vextalk-test' | gnome-keyring-daemon --foreground --unlock --components=secrets >"$desk/keyring.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
    string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true' && break
  sleep 0.05
done

if $wm; then
  openbox --sm-disable >"$desk/openbox.log" 2>&1 &
  pids+=($!)
fi

status=0
"$@" || status=$?
exit "$status"
