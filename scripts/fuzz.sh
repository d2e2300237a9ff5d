#!/usr/bin/env bash
# Coverage-guided fuzzing of the query grammar with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer; needs clang (Debian package clang). Not part of
# scripts/test.sh. Seeds are the grammar test table; findings go to build-fuzz/.
# Usage: scripts/fuzz.sh [SECONDS] (default 180)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-180}
lib="$root/kerrix-query-grammar"
out="$root/build-fuzz"

command -v clang++ >/dev/null 2>&1 || { echo "fuzz: clang++ not found (apt-get install clang)" >&2; exit 1; }
mkdir -p "$out/corpus" "$out/seeds" "$out/findings"

flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -I"$lib/include" -I"$root/kerrix-common/include")
sanitizers=(-fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
clang++ "${flags[@]}" "${sanitizers[@]}" "$lib/fuzz/parse_query_fuzzer.cpp" "$lib"/src/*.cpp \
  "$root/kerrix-common/src/utf8.cpp" "$root/kerrix-common/src/debug_string.cpp" -lfmt \
  -o "$out/parse_query_fuzzer"
clang++ "${flags[@]}" "$lib/fuzz/write_seeds.cpp" -o "$out/write_seeds"
"$out/write_seeds" "$out/seeds"

cd "$out/findings"
"$out/parse_query_fuzzer" -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 -max_len=8192 \
  -dict="$lib/fuzz/query.dict" -print_final_stats=1 "$out/corpus" "$out/seeds"
