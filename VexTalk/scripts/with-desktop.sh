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

fail() { echo "with-desktop: $1" >&2; [ -z "${2:-}" ] || cat "$2" >&2; exit 1; }

# Seconds each step may take: a loaded machine can be that slow.
step_limit=60

# Starts Xvfb and waits until it has written the display it chose to the given descriptor and
# a client has connected to that display and read its description; sets `display` and
# `xvfb_pid`, or says which step failed (in `xvfb_step`) when the server exits first or does not
# answer in time.
start_xvfb() {
  local log=$1 displayfd deadline=$((SECONDS + step_limit)) line="" part
  display=""
  exec {displayfd}<> <(:)
  Xvfb -displayfd "$displayfd" -screen 0 1280x800x24 -nolisten tcp -auth /dev/null >"$log" 2>&1 &
  xvfb_pid=$!
  pids+=("$xvfb_pid")
  # Xvfb writes the number and its line end apart, so a read that times out may hold the
  # first digits only (":1" of ":12", another desktop's display): the number counts once its
  # line has ended.
  while [ -z "$display" ] && [ "$SECONDS" -lt "$deadline" ] && kill -0 "$xvfb_pid" 2>/dev/null; do
    if read -r -t 0.2 -u "$displayfd" part; then
      display=$line$part
    else
      line+=$part
    fi
  done
  exec {displayfd}>&-
  xvfb_step="did not name its display"
  if [ -n "$display" ]; then
    xvfb_step="named display :$display but no client could connect to it"
    until xdpyinfo -display ":$display" >/dev/null 2>&1; do
      kill -0 "$xvfb_pid" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ] || break
      sleep 0.05
    done
    xdpyinfo -display ":$display" >/dev/null 2>&1 && return 0
  fi
  kill -0 "$xvfb_pid" 2>/dev/null || xvfb_step="$xvfb_step (it exited)"
  echo "attempt: $xvfb_step" >>"$log"
  kill "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
  unset 'pids[-1]'
  display=""
  return 1
}

# A display that another server is still leaving (its socket gone, its lock not yet) makes
# Xvfb give up: start again, a bounded number of times.
for _ in 1 2 3 4 5; do
  start_xvfb "$desk/xvfb.log" && break
  cat "$desk/xvfb.log" >>"$desk/xvfb-failures.log"
done
[ -n "$display" ] || fail "the X server (Xvfb) did not start in 5 attempts (last: $xvfb_step):" "$desk/xvfb-failures.log"
export DISPLAY=":$display"
# An X session, whatever the calling one is.
unset WAYLAND_DISPLAY
export XDG_SESSION_TYPE=x11

bus_info=$(dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1 \
  --address="unix:path=$XDG_RUNTIME_DIR/bus" 2>"$desk/dbus.log") ||
  fail "the session bus (dbus-daemon) did not start:" "$desk/dbus.log"
export DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p <<<"$bus_info")
pids+=("$(sed -n 2p <<<"$bus_info")")

# Waits until `check` succeeds, while the process `pid` lives, for at most step_limit seconds.
wait_for() {
  local pid=$1 check=$2 deadline=$((SECONDS + step_limit))
  until eval "$check"; do
    kill -0 "$pid" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.05
  done
}

# Always unlocked: a locked keyring would open a prompt that waits forever.
printf 'vextalk-test' | gnome-keyring-daemon --foreground --unlock --components=secrets >"$desk/keyring.log" 2>&1 &
pids+=($!)
wait_for $! "dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
  string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'" ||
  fail "the keyring (gnome-keyring-daemon) did not offer its secrets service:" "$desk/keyring.log"

# Starts openbox and waits until it names its check window on the root window, as a running
# window manager does; on failure it is stopped again.
start_openbox() {
  openbox --sm-disable >"$desk/openbox.log" 2>&1 &
  local pid=$!
  pids+=("$pid")
  wait_for "$pid" "xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'" && return 0
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  unset 'pids[-1]'
  cat "$desk/openbox.log" >>"$desk/openbox-failures.log"
  return 1
}

if $wm; then
  # Under load openbox has been seen failing to open a display that answers: try again while
  # the display answers, a bounded number of times.
  started=false
  for _ in 1 2 3; do
    start_openbox && { started=true; break; }
    xdpyinfo -display "$DISPLAY" >/dev/null 2>&1 || break
  done
  if ! $started; then
    kill -0 "$xvfb_pid" 2>/dev/null || fail "the X server (Xvfb) of display $DISPLAY exited before the window manager started:" "$desk/xvfb.log"
    xdpyinfo -display "$DISPLAY" >/dev/null 2>&1 ||
      fail "display $DISPLAY stopped answering before the window manager started (Xvfb still runs):" "$desk/openbox-failures.log"
    fail "the window manager (openbox) did not start in 3 attempts:" "$desk/openbox-failures.log"
  fi
fi

status=0
"$@" || status=$?
# A command that failed because its display went away says so, with the server's last words.
if [ "$status" -ne 0 ] && ! kill -0 "$xvfb_pid" 2>/dev/null; then
  fail "the X server (Xvfb) of display :$display exited while the command ran (status $status):" "$desk/xvfb.log"
fi
exit "$status"
