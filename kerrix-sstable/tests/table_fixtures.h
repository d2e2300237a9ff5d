// Tables built in memory for the tests, and streams collected into vectors.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "kerrix_common/byte_writer.h"
#include "kerrix_common/endian.h"
#include "kerrix_common/file_slice.h"
#include "kerrix_sstable/block_format.h"
#include "kerrix_sstable/dictionary.h"
#include "kerrix_sstable/writer.h"

namespace kerrix_sstable::testing {

using Bytes = std::vector<uint8_t>;

inline Bytes build_keys(const std::vector<std::string>& keys) {
  kerrix_common::VecWriter out;
  Writer<EmptyValueWriter> writer(out);
  for (const std::string& key : keys) writer.insert(key, {});
  std::move(writer).finish();
  return std::move(out).take();
}

// Keys with adjacent ranges: key i gets [offsets[i], offsets[i + 1]).
inline Bytes build_ranges(const std::vector<std::pair<std::string, kerrix_common::ByteRange>>& entries) {
  kerrix_common::VecWriter out;
  Writer<RangeValueWriter> writer(out);
  for (const auto& [key, range] : entries) writer.insert(key, range);
  std::move(writer).finish();
  return std::move(out).take();
}

inline SSTableDictionary open_bytes(Bytes bytes) {
  return SSTableDictionary::open(kerrix_common::FileSlice::from_bytes(std::move(bytes)));
}

struct Item {
  std::string key;
  uint64_t ordinal = 0;
  friend bool operator==(const Item&, const Item&) = default;
};

// Every (key, ordinal) of the stream; the stream's error, if any, is left in it.
template <typename Reader>
std::vector<Item> collect(Streamer<Reader>& stream) {
  std::vector<Item> items;
  while (stream.advance()) items.push_back({std::string(stream.key()), stream.term_ord()});
  return items;
}

template <typename Reader>
std::vector<Item> collect(Streamer<Reader>&& stream) {
  return collect(stream);
}

// "key-00042"-style keys: increasing, of equal length.
inline std::vector<std::string> numbered_keys(size_t n, const std::string& prefix = "key-") {
  std::vector<std::string> keys;
  for (size_t i = 0; i < n; ++i) {
    std::string number = std::to_string(i);
    keys.push_back(prefix + std::string(8 - number.size(), '0') + number);
  }
  return keys;
}

inline void append_u32(Bytes& out, uint32_t value) {
  out.resize(out.size() + 4);
  kerrix_common::store_le<uint32_t>(out.data() + out.size() - 4, value);
}
inline void append_u64(Bytes& out, uint64_t value) {
  out.resize(out.size() + 8);
  kerrix_common::store_le<uint64_t>(out.data() + out.size() - 8, value);
}
inline void append_block(Bytes& out, const Bytes& body, uint8_t flag = 0) {
  append_u32(out, static_cast<uint32_t>(body.size() + 1));
  out.push_back(flag);
  out.insert(out.end(), body.begin(), body.end());
}

inline uint64_t index_offset_of(const Bytes& table) {
  return kerrix_common::load_u64_le(table.data() + table.size() - 20);
}

// A version 2 table over the data region of `v3`: one index block describing its blocks.
inline Bytes as_version_2(const Bytes& v3) {
  const SSTableDictionary opened = open_bytes(v3);
  const uint64_t index_offset = index_offset_of(v3);
  std::vector<BlockAddress> blocks;
  while (auto block = opened.index().get_block(blocks.size())) blocks.push_back(*block);
  // Index keys: each block's true last key is a valid index key too.
  std::vector<std::string> last_keys;
  Streamer<EmptyValueReader> all = opened.stream();
  std::string previous;
  size_t block = 0;
  while (all.advance()) {
    if (block + 1 < blocks.size() && all.term_ord() == blocks[block + 1].first_ordinal) {
      last_keys.push_back(previous);
      ++block;
    }
    previous = all.key();
  }
  last_keys.push_back(previous);

  Bytes body;
  append_leb128(blocks.size(), body);
  append_leb128(blocks[0].start, body);
  uint64_t ordinal = 0;
  for (const BlockAddress& address : blocks) {
    append_leb128(address.end - address.start, body);
    append_leb128(address.first_ordinal - ordinal, body);
    ordinal = address.first_ordinal;
  }
  std::string key;
  for (const std::string& last : last_keys) {
    size_t keep = 0;
    while (keep < key.size() && keep < last.size() && key[keep] == last[keep]) ++keep;
    append_key(keep, std::string_view(last).substr(keep), body);
    key = last;
  }
  Bytes table(v3.begin(), v3.begin() + static_cast<ptrdiff_t>(index_offset));
  append_block(table, body);
  append_u32(table, 0);
  append_u64(table, index_offset);
  append_u64(table, opened.num_terms());
  append_u32(table, 2);
  return table;
}

struct NamedTable {
  std::string name;
  Bytes bytes;
};

// Tables of 1, 2 and 300 blocks, version 3, and the version 2 form of the second: the
// inputs of the corruption tests and the fuzzer's seeds.
inline std::vector<NamedTable> sample_tables() {
  const Bytes two_blocks = build_keys(numbered_keys(2500));
  return {
      {"one-block", build_keys(numbered_keys(300))},
      {"two-blocks", two_blocks},
      {"three-hundred-blocks", build_keys(numbered_keys(600'000, "k"))},
      {"two-blocks-version-2", as_version_2(two_blocks)},
  };
}

// Opens the table and reads it as a reader would: a whole stream (at most `max_keys`
// keys) and a short range from `probe`. Only IoError may come out; other exceptions and
// crashes are faults.
inline void read_like_a_reader(const Bytes& bytes, std::string_view probe, size_t max_keys) {
  try {
    const SSTableDictionary table = open_bytes(bytes);
    Streamer<EmptyValueReader> all = table.stream();
    for (size_t i = 0; i < max_keys && all.advance(); ++i) {
    }
    Streamer<EmptyValueReader> range = table.range().ge(probe).limit(10).into_stream();
    for (size_t i = 0; i < 20 && range.advance(); ++i) {
    }
  } catch (const kerrix_common::IoError&) {
  }
}

}  // namespace kerrix_sstable::testing
