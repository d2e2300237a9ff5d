// The kinds of value a sorted string table keeps per key. A value writer gathers the values
// of the pending block and serializes them as the block's value section; a value reader
// loads one block's value section and hands out the value of the n-th key of the block.
//
//   RangeValueWriter writer;
//   writer.write({0, 10});
//   writer.write({10, 25});
//   std::vector<uint8_t> section;
//   writer.serialize_block(section);      // 03 00 0A 0F
//   RangeValueReader reader;
//   std::span<const uint8_t> in(section);
//   reader.load(in);                      // consumes the 4 bytes
//   *reader.value(1);                     // {10, 25}
//
// Format: docs/kerrix-sstable.md. Writers stop the process on values that break their
// contract; readers throw corruption_error() on a section that does not decode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "kerrix_common/byte_range.h"

namespace kerrix_sstable {

// No value: the key alone is the information (column dictionaries).
struct EmptyValue {
  friend bool operator==(EmptyValue, EmptyValue) = default;
};

class EmptyValueWriter {
 public:
  using Value = EmptyValue;
  void write(const EmptyValue&) {}
  void serialize_block(std::vector<uint8_t>&) const {}
  void clear() {}
};

class EmptyValueReader {
 public:
  using Value = EmptyValue;
  // Loading consumes nothing.
  void load(std::span<const uint8_t>&) {}
  [[nodiscard]] const EmptyValue* value(size_t) const { return &kValue; }

 private:
  static constexpr EmptyValue kValue{};
};

// Byte ranges of which each one starts where the previous one of its block ends (the
// column directory: each column's bytes in a file, consecutive columns adjacent).
class RangeValueWriter {
 public:
  using Value = kerrix_common::ByteRange;
  // A range that ends before it starts, or that does not start where the block's previous
  // range ended, stops the process.
  void write(const kerrix_common::ByteRange& range);
  // LEB128 count m (keys + 1), then m LEB128 differences: the first start, then each end.
  void serialize_block(std::vector<uint8_t>& out) const;
  void clear() { offsets_.clear(); }

 private:
  std::vector<uint64_t> offsets_;
};

class RangeValueReader {
 public:
  using Value = kerrix_common::ByteRange;
  // Replaces the ranges with the section at the front of `in` and drops its bytes. Throws
  // corruption_error() on a truncated section or offsets beyond 64 bits, so every range
  // handed out has start <= end (callers still check them against their file).
  void load(std::span<const uint8_t>& in);
  // The range of the n-th key of the block, or nullptr when the block holds fewer.
  [[nodiscard]] const kerrix_common::ByteRange* value(size_t n) const {
    return n < ranges_.size() ? &ranges_[n] : nullptr;
  }

 private:
  std::vector<kerrix_common::ByteRange> ranges_;
};

}  // namespace kerrix_sstable
