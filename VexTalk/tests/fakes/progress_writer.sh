#!/bin/sh
# Stands in for the search program: a progress line split across writes (inside the
# check mark and inside a word), a last line without a line feed, a byte that is not
# UTF-8 on standard error, and a failing exit status.
printf '\342\234'
sleep 0.2
printf '\205 Cre'
sleep 0.2
printf 'ated 5 chunks in 1s\n'
printf 'Phase 3: Embedding Generation'
printf '\377' >&2
exit 1
