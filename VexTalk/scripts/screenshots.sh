#!/usr/bin/env bash
# Renders every registered view with each of its fixtures in light and dark into OUTDIR and
# prints the files it wrote; the fake server answers the previews' requests for the run. With --app, starts the real vextalk inside the throw-away
# desktop (first-run wizard done, the chat store and an indexed folder seeded from the
# conversation preview, the provider at the fake Ollama server), once in the light and once in
# the dark scheme, and writes a screenshot of the screen with its window "VexTalk", one with
# the window's "VexTalk" menu open, one with the About window and one after a question was
# typed and its streamed answer arrived (in a program started afresh on the same store).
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

dev="$build/VexTalk/tools/vextalk-dev"
if $app; then
  exec "$here/with-desktop.sh" --wm -- bash -c '
    set -euo pipefail
    program=$1 dev=$2 out=$3 fixture=$4 server=$5
    # The fake Ollama server streams a short answer line by line.
    /usr/bin/python3 - "$HOME/scenario.json" <<EOF
import json, sys
pieces = ["The parser lives in ", "src/parse/Parser.cpp. ", "It reads the tokens ", "of src/parse/Lexer.cpp ",
          "and builds the syntax tree ", "one statement at a time."]
lines = [json.dumps({"message": {"role": "assistant", "content": p}, "done": False}) for p in pieces]
lines.append(json.dumps({"message": {"role": "assistant", "content": ""}, "done": True}))
with open(sys.argv[1], "w") as f:
    json.dump({"routes": {"POST /api/chat": [{"lines": lines, "line_delay": 0.3}]}}, f)
EOF
    coproc fake { exec /usr/bin/python3 "$server" --scenario "$HOME/scenario.json"; }
    fake_pid=$fake_PID
    read -r _ port <&"${fake[0]}"
    mkdir -p "$XDG_CONFIG_HOME/com.morlenco.vextalk"
    echo "{\"HasCompletedOnboarding\": true, \"OnboardingVersion\": 1,
           \"lastActiveFolderPath\": \"$HOME/Projects/atlas\", \"ai_provider\": \"Ollama\",
           \"ai_base_url\": \"http://127.0.0.1:$port\", \"ai_streaming\": true}" \
      > "$XDG_CONFIG_HOME/com.morlenco.vextalk/defaults.json"
    QT_QPA_PLATFORM=offscreen VEXTALK_LOG=warning "$dev" seed --fixture "$fixture"
    # One run per scheme: the window, its "VexTalk" menu open, then the About window.
    for theme in light dark; do
      VEXTALK_THEME=$theme "$program" & pid=$!
      trap "kill $pid 2>/dev/null || true; wait $pid 2>/dev/null || true" EXIT
      window=$(timeout 30 xdotool search --sync --onlyvisible --pid "$pid" --name "^VexTalk$" | head -n 1)
      sleep 1
      import -window root "$out/app-$theme.png"
      echo "$out/app-$theme.png"
      # The first menu title sits at the left end of the menu bar.
      xdotool windowactivate --sync "$window" mousemove --window "$window" 24 10 click 1
      sleep 0.5
      import -window root "$out/app-$theme-menu.png"
      echo "$out/app-$theme-menu.png"
      # Its first item: About VexTalk.
      xdotool key Down Return
      timeout 30 xdotool search --sync --onlyvisible --pid "$pid" --name "^About VexTalk$" >/dev/null
      sleep 0.5
      import -window root "$out/app-$theme-about.png"
      echo "$out/app-$theme-about.png"
      kill "$pid"; wait "$pid" 2>/dev/null || true
      # A question typed into the field and its streamed answer, in a fresh thread.
      VEXTALK_THEME=$theme "$program" & pid=$!
      trap "kill $pid 2>/dev/null || true; wait $pid 2>/dev/null || true" EXIT
      window=$(timeout 30 xdotool search --sync --onlyvisible --pid "$pid" --name "^VexTalk$" | head -n 1)
      sleep 1
      xdotool windowactivate --sync "$window" key --clearmodifiers ctrl+n
      sleep 0.5
      xdotool windowactivate --sync "$window" key --clearmodifiers ctrl+l
      xdotool type --delay 20 "Where is the parser?"
      xdotool key Return
      sleep 4
      import -window root "$out/app-$theme-exchange.png"
      echo "$out/app-$theme-exchange.png"
      kill "$pid"; wait "$pid" 2>/dev/null || true
      trap - EXIT
    done
    kill "$fake_pid" 2>/dev/null || true
  ' bash "$build/VexTalk/Sources/VexTalk/vextalk" "$dev" "$out" ":/qt/qml/VexTalk/Views/Previews/ChatWindowView-conversation.json" \
    "$here/../tests/fakes/fake_server.py"
fi

export QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software
# The fake server answers the previews' requests (the installed models, "${fakeServer}" in a seed).
coproc preview_server { exec /usr/bin/python3 "$here/../tests/fakes/fake_server.py" \
  --scenario "$here/../tests/fakes/preview_scenario.json"; }
server_pid=$preview_server_PID
trap 'kill "$server_pid" 2>/dev/null || true' EXIT
read -r _ port <&"${preview_server[0]}"
export VEXTALK_PREVIEW_SERVER="http://127.0.0.1:$port"
while read -r view fixture; do
  for theme in light dark; do
    file="$out/$view-$(basename "$fixture" .json)-$theme.png"
    "$dev" preview --view "$view" --fixture "$fixture" --theme "$theme" --out "$file"
    echo "$file"
  done
done < <("$dev" preview --list)
