#!/bin/sh
# Stands in for the search program: notes when it starts and ends (with its last argument)
# in the file named by $ORDER_LOG, and replies with an empty result list.
for last; do :; done
echo "start $last" >> "$ORDER_LOG"
sleep 0.3
echo "end $last" >> "$ORDER_LOG"
echo '{"query":"x","results":[]}'
