#!/bin/sh
# Stands in for the search program's index command: prints its first two phase lines, waits
# (at most 60 s) while a file named like the folder with ".hold" appended exists, then writes
# the store's marker as a finished index does.
for argument; do folder=$argument; done
echo "Phase 1: File Discovery"
echo "Phase 2: Semantic Chunking"
waited=0
while [ -e "$folder.hold" ] && [ "$waited" -lt 600 ]; do
  sleep 0.1
  waited=$((waited + 1))
done
mkdir -p "$folder/.vexdig.db"
echo '{}' > "$folder/.vexdig.db/metadata.json"
