#!/bin/sh
# Stands in for the screen-capture tools, called by the name of a link to it: "maim" and
# "grim" write a 1×1 PNG to their last argument, "slurp" prints a region. Each appends its
# name and arguments, one per line, to $VEXTALK_CAPTURE_LOG. $VEXTALK_CAPTURE_MODE says how
# the capture ends: "png" (the default), "fail" (exit 1, nothing written) or "nofile"
# (exit 0, nothing written).
PATH=/usr/bin:/bin
tool=$(basename "$0")
if [ -n "$VEXTALK_CAPTURE_LOG" ]; then
  { echo "$tool"; for argument in "$@"; do echo "$argument"; done; } >>"$VEXTALK_CAPTURE_LOG"
fi
mode=${VEXTALK_CAPTURE_MODE:-png}
[ "$mode" = fail ] && exit 1
if [ "$tool" = slurp ]; then
  echo "10,20 200x150"
  exit 0
fi
[ "$mode" = nofile ] && exit 0
for target; do :; done
echo 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==' \
  | base64 -d >"$target"
