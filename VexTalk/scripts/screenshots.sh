#!/usr/bin/env bash
# Renders every registered view with each of its fixtures in light and dark into OUTDIR and
# prints the files it wrote. With --app, starts the real vextalk inside the throw-away
# desktop (first-run wizard done), waits for its window "VexTalk" and writes a screenshot of
# the screen, then one with the window's "VexTalk" menu open.
#
#   VexTalk/scripts/screenshots.sh [--app] [OUTDIR]     (default OUTDIR: build/screenshots)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${VEXTALK_BUILD:-$root/build}
app=false
if [ "${1:-}" = "--app" ]; then app=true; shift; fi
out=${1:-$build/screenshots}
mkdir -p "$out"

if $app; then
  exec "$here/with-desktop.sh" --wm -- bash -c '
    set -euo pipefail
    mkdir -p "$XDG_CONFIG_HOME/com.morlenco.vextalk"
    echo "{\"HasCompletedOnboarding\": true, \"OnboardingVersion\": 1}" \
      > "$XDG_CONFIG_HOME/com.morlenco.vextalk/defaults.json"
    "$0" & pid=$!
    trap "kill $pid 2>/dev/null || true; wait $pid 2>/dev/null || true" EXIT
    window=$(timeout 30 xdotool search --sync --onlyvisible --name "^VexTalk$" | head -n 1)
    sleep 0.5
    import -window root "$1/app.png"
    echo "$1/app.png"
    # The first menu title sits at the left end of the menu bar.
    xdotool windowactivate --sync "$window" mousemove --window "$window" 24 10 click 1
    sleep 0.5
    import -window root "$1/app-menu.png"
    echo "$1/app-menu.png"
  ' "$build/VexTalk/Sources/VexTalk/vextalk" "$out"
fi

dev="$build/VexTalk/tools/vextalk-dev"
export QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software
while read -r view fixture; do
  for theme in light dark; do
    file="$out/$view-$(basename "$fixture" .json)-$theme.png"
    "$dev" preview --view "$view" --fixture "$fixture" --theme "$theme" --out "$file"
    echo "$file"
  done
done < <("$dev" preview --list)
