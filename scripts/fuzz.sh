#!/usr/bin/env bash
# Coverage-guided fuzzing with libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer;
# needs clang (Debian package clang). Not part of scripts/test.sh. Two targets, each run for
# SECONDS: the query grammar (seeds: the grammar test table) and the column store's openers
# (column index, u64 and 128-bit column values). Findings go to build-fuzz/<target>/.
# Usage: scripts/fuzz.sh [SECONDS] (default 180)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-180}
out="$root/build-fuzz"
common="$root/kerrix-common"

command -v clang++ >/dev/null 2>&1 || { echo "fuzz: clang++ not found (apt-get install clang)" >&2; exit 1; }

flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -I"$common/include")
sanitizers=(-fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
run=(-max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 -print_final_stats=1)

# Query grammar.
lib="$root/kerrix-query-grammar"
mkdir -p "$out/query/corpus" "$out/query/seeds" "$out/query/findings"
clang++ "${flags[@]}" -I"$lib/include" "${sanitizers[@]}" "$lib/fuzz/parse_query_fuzzer.cpp" "$lib"/src/*.cpp \
  "$common/src/utf8.cpp" "$common/src/debug_string.cpp" -lfmt -o "$out/parse_query_fuzzer"
clang++ "${flags[@]}" -I"$lib/include" "$lib/fuzz/write_seeds.cpp" -o "$out/write_seeds"
"$out/write_seeds" "$out/query/seeds"
(cd "$out/query/findings" && "$out/parse_query_fuzzer" "${run[@]}" -max_len=8192 -dict="$lib/fuzz/query.dict" \
  "$out/query/corpus" "$out/query/seeds")

# Column store openers.
columnar="$root/kerrix-columnar"
bitpacker="$root/kerrix-bitpacker"
mkdir -p "$out/columnar/corpus" "$out/columnar/findings"
clang++ "${flags[@]}" -I"$columnar/include" -I"$bitpacker/include" "${sanitizers[@]}" \
  "$columnar/fuzz/open_column_fuzzer.cpp" "$columnar"/src/*/*.cpp "$bitpacker"/src/*.cpp \
  "$common"/src/{io_error,debug_string,utf8,vint,owned_bytes,fatal,byte_writer,binary_serializable,date_time}.cpp -lfmt \
  -o "$out/open_column_fuzzer"
(cd "$out/columnar/findings" && "$out/open_column_fuzzer" "${run[@]}" -max_len=65536 "$out/columnar/corpus")
