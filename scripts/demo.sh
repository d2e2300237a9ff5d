#!/usr/bin/env bash
# Builds vexdig, indexes a folder and searches it.
# Usage: scripts/demo.sh [FOLDER] [QUERY]   (default: the bundled sample project)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
folder=${1:-$root/samples/demo-project}
query=${2:-"parse the configuration file"}
"$root/scripts/bootstrap.sh" >/dev/null
cmake -S "$root" -B "$root/build" -G Ninja >/dev/null
cmake --build "$root/build" --target vexdig
"$root/build/vexdig/vexdig" index "$folder"
"$root/build/vexdig/vexdig" search "$query" --path "$folder"
