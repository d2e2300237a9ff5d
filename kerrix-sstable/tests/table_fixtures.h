// Tables built in memory for the tests, and streams collected into vectors.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "kerrix_common/byte_writer.h"
#include "kerrix_common/file_slice.h"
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

}  // namespace kerrix_sstable::testing
