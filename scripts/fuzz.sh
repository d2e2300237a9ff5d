#!/usr/bin/env bash
# Coverage-guided fuzzing with libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer;
# needs clang (Debian package clang). Not part of scripts/test.sh. Five targets, each run for
# SECONDS: the query grammar (seeds: the grammar test table), opening and streaming sorted
# string tables (seeds: the tables of the corruption tests), the column store's openers
# (column index, u64 and 128-bit column values), opening `.fast` files with every column,
# and the query parser with the weights of its queries over small indexes (seeds: the
# parser's resolution tables; the engine is built by CMake into build-fuzz/engine).
# Findings go to build-fuzz/<target>/findings.
# Usage: scripts/fuzz.sh [SECONDS] (default 180)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-180}
out="$root/build-fuzz"
common="$root/kerrix-common"

command -v clang++ >/dev/null 2>&1 || { echo "fuzz: clang++ not found (apt-get install clang)" >&2; exit 1; }

sanitizers=(-fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)

# run TARGET MAX_LEN [LIBFUZZER OPTIONS...]: seeds from $out/TARGET/write_seeds when it
# exists, corpus kept.
run() {
  local target=$1 max_len=$2
  shift 2
  local dir="$out/$target"
  mkdir -p "$dir/corpus" "$dir/seeds" "$dir/findings"
  if [[ -x "$dir/write_seeds" ]]; then "$dir/write_seeds" "$dir/seeds"; fi
  (cd "$dir/findings" && "$dir/$target" -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 \
    -max_len="$max_len" -print_final_stats=1 "$@" "$dir/corpus" "$dir/seeds")
}

# The query grammar.
lib="$root/kerrix-query-grammar"
dir="$out/parse_query_fuzzer"
mkdir -p "$dir"
flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -I"$lib/include" -I"$common/include")
clang++ "${flags[@]}" "${sanitizers[@]}" "$lib/fuzz/parse_query_fuzzer.cpp" "$lib"/src/*.cpp \
  "$common/src/utf8.cpp" "$common/src/debug_string.cpp" -lfmt -o "$dir/parse_query_fuzzer"
clang++ "${flags[@]}" "$lib/fuzz/write_seeds.cpp" -o "$dir/write_seeds"
run parse_query_fuzzer 8192 -dict="$lib/fuzz/query.dict"

# Sorted string tables, with the libraries they read through.
lib="$root/kerrix-sstable"
dir="$out/sstable_open_fuzzer"
mkdir -p "$dir"
flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -I"$lib/include" -I"$common/include"
       -I"$root/kerrix-fst/include" -I"$root/kerrix-bitpacker/include")
sources=("$lib"/src/*.cpp "$root"/kerrix-fst/src/*.cpp "$root"/kerrix-bitpacker/src/*.cpp
         "$common"/src/{fatal,io_error,debug_string,owned_bytes,file_handle,file_slice,byte_writer,utf8}.cpp)
clang++ "${flags[@]}" "${sanitizers[@]}" "$lib/fuzz/open_stream_fuzzer.cpp" "${sources[@]}" -lzstd -lfmt \
  -o "$dir/sstable_open_fuzzer"
clang++ "${flags[@]}" "$lib/fuzz/write_seeds.cpp" "${sources[@]}" -lzstd -lfmt -o "$dir/write_seeds"
run sstable_open_fuzzer 65536

# Column store openers.
lib="$root/kerrix-columnar"
dir="$out/open_column_fuzzer"
mkdir -p "$dir"
flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -I"$lib/include" -I"$common/include"
       -I"$root/kerrix-bitpacker/include")
clang++ "${flags[@]}" "${sanitizers[@]}" "$lib/fuzz/open_column_fuzzer.cpp" "$lib"/src/column_values/*.cpp "$lib"/src/column_index/*.cpp \
  "$root"/kerrix-bitpacker/src/*.cpp \
  "$common"/src/{io_error,debug_string,utf8,vint,owned_bytes,fatal,byte_writer,binary_serializable,date_time}.cpp \
  -lfmt -o "$dir/open_column_fuzzer"
run open_column_fuzzer 65536

# `.fast` files: the reader, its column directory and dictionaries, every column opened.
dir="$out/open_columnar_fuzzer"
mkdir -p "$dir"
flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -I"$lib/include" -I"$common/include"
       -I"$root/kerrix-bitpacker/include" -I"$root/kerrix-sstable/include" -I"$root/kerrix-fst/include"
       -I"$root/kerrix-stacker/include" -I"$root/logging/include")
clang++ "${flags[@]}" "${sanitizers[@]}" "$lib/fuzz/open_columnar_fuzzer.cpp" "$lib"/src/*/*.cpp "$lib"/src/*/*/*.cpp \
  "$root"/kerrix-bitpacker/src/*.cpp "$root"/kerrix-sstable/src/*.cpp "$root"/kerrix-fst/src/*.cpp \
  "$root"/kerrix-stacker/src/*.cpp "$root"/logging/src/*.cpp "$common"/src/*.cpp -lzstd -lfmt -o "$dir/open_columnar_fuzzer"
run open_columnar_fuzzer 65536

# The query parser over its two test schemas, weights over small indexes: the engine built
# with clang under the sanitizers, every source instrumented for coverage.
engine="$out/engine"
CC=clang CXX=clang++ cmake -S "$root" -B "$engine" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVEXDIG_BUILD_TESTS=OFF -DVEXDIG_BUILD_FUZZERS=ON -DVEXDIG_SANITIZE=address,undefined \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link -fno-sanitize-recover=undefined"
cmake --build "$engine" --parallel "${JOBS:-$(nproc)}" --target kerrix_query_parser_fuzzer kerrix_query_parser_seeds
dir="$out/query_parser_fuzzer"
mkdir -p "$dir"
cp "$engine/kerrix/kerrix_query_parser_fuzzer" "$dir/query_parser_fuzzer"
cp "$engine/kerrix/kerrix_query_parser_seeds" "$dir/write_seeds"
run query_parser_fuzzer 8192 -dict="$root/kerrix-query-grammar/fuzz/query.dict"
