// An opened sorted string table: its key count, its block index, and streams over key
// ranges that read only the blocks able to hold the range.
//
//   SSTableDictionary table = SSTableDictionary::open(slice);
//   Streamer<RangeValueReader> columns = table.range<RangeValueReader>()
//                                            .ge(std::string("body\0", 5))
//                                            .lt(std::string("body\1", 5))
//                                            .into_stream();
//   while (columns.advance()) use(columns.key(), *columns.value(), columns.term_ord());
//   if (columns.error()) throw *columns.error();
//
// The value reader must be the kind the table was written with (EmptyValueReader for
// Writer<EmptyValueWriter>, RangeValueReader for Writer<RangeValueWriter>). Format:
// docs/kerrix-sstable.md.
//
// Errors: `open`, `stream` and `into_stream` throw IoError. A stream that meets a block it
// cannot read or decode ends there and keeps the error: `advance` returns false and
// `error()` tells an error from the end of the range. A table is immutable and may be
// shared between threads; a stream owns its bytes and belongs to one thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "kerrix_common/file_slice.h"
#include "kerrix_common/io_error.h"
#include "kerrix_sstable/block_format.h"
#include "kerrix_sstable/block_reader.h"
#include "kerrix_sstable/sstable_index.h"
#include "kerrix_sstable/value_kinds.h"

namespace kerrix_sstable {

// One end of a key range.
struct Bound {
  enum class Kind { Unbounded, Included, Excluded };
  Kind kind = Kind::Unbounded;
  std::string key;

  [[nodiscard]] static Bound unbounded() { return {}; }
  [[nodiscard]] static Bound included(std::string_view key) { return {Kind::Included, std::string(key)}; }
  [[nodiscard]] static Bound excluded(std::string_view key) { return {Kind::Excluded, std::string(key)}; }
};

template <typename Reader>
class StreamRange;
template <typename Reader>
class Streamer;

class SSTableDictionary {
 public:
  // Reads the footer and the index. Throws IoError: UnexpectedEof "failed to fill whole
  // buffer" for fewer than 20 bytes, InvalidData "SSTable corruption" for an index offset
  // beyond the data or an index that does not load, Other "Unsuported sstable version,
  // expected one of [2, 3], found N" for other versions, and the slice's read errors.
  [[nodiscard]] static SSTableDictionary open(const kerrix_common::FileSlice& slice);

  [[nodiscard]] uint64_t num_terms() const { return num_terms_; }
  [[nodiscard]] const sstable_index_v3::SSTableIndex& index() const { return index_; }

  // All keys, both bounds unbounded and no limit; narrowed with the StreamRange setters.
  template <typename Reader = EmptyValueReader>
  [[nodiscard]] StreamRange<Reader> range() const;
  // A stream over the whole table.
  template <typename Reader = EmptyValueReader>
  [[nodiscard]] Streamer<Reader> stream() const;

  // The bytes of the blocks that can hold the keys of [lower, upper], with a key limit
  // narrowing them to the blocks that hold the range's first `limit` keys. Empty when the
  // lower bound lies above the upper bound or above every key. Throws corruption_error()
  // when the index places a block outside the data.
  [[nodiscard]] kerrix_common::FileSlice file_slice_for_range(const Bound& lower, const Bound& upper,
                                                              std::optional<uint64_t> limit) const;
  // The term ordinal just before the first key a stream from `lower` can meet, or none
  // when that is the table's first key.
  [[nodiscard]] std::optional<uint64_t> ordinal_before(const Bound& lower) const;

 private:
  SSTableDictionary(kerrix_common::FileSlice data, sstable_index_v3::SSTableIndex index, uint64_t num_terms)
      : data_(std::move(data)), index_(std::move(index)), num_terms_(num_terms) {}

  kerrix_common::FileSlice data_;
  sstable_index_v3::SSTableIndex index_;
  uint64_t num_terms_ = 0;
};

template <typename Reader>
class Streamer {
 public:
  using Value = typename Reader::Value;

  Streamer(kerrix_common::OwnedBytes blocks, std::optional<uint64_t> ordinal_before, Bound lower, Bound upper)
      : blocks_(std::move(blocks)), term_ord_(ordinal_before), lower_(std::move(lower)), upper_(std::move(upper)) {}

  // Moves to the next key inside the range; false once the range or the table is
  // exhausted, or when a block does not read or decode (see error()).
  bool advance() {
    if (ended_) return false;
    try {
      while (true) {
        if (!next_key()) return end();
        if (!passes_lower()) continue;
        lower_ = Bound::unbounded();
        if (!passes_upper()) return end();
        return true;
      }
    } catch (const kerrix_common::IoError& error) {
      error_ = error;
      return end();
    }
  }

  // The current key, value and term ordinal; valid after advance() returned true.
  [[nodiscard]] std::string_view key() const { return key_; }
  [[nodiscard]] const Value& value() const { return *value_; }
  [[nodiscard]] uint64_t term_ord() const { return term_ord_.value_or(0); }

  // Why the stream ended early: the error of the block it could not read, or nullptr.
  [[nodiscard]] const kerrix_common::IoError* error() const { return error_ ? &*error_ : nullptr; }

 private:
  bool end() {
    ended_ = true;
    return false;
  }

  // Decodes the next key of the candidate blocks; false at the end of the blocks.
  bool next_key() {
    if (rest_.empty()) {
      if (!blocks_.read_block()) return false;
      rest_ = blocks_.block();
      values_.load(rest_);
      entry_ = 0;
    } else {
      ++entry_;
    }
    if (rest_.empty()) return false;
    read_key(rest_, key_);
    value_ = values_.value(entry_);
    if (value_ == nullptr) throw corruption_error();
    term_ord_ = term_ord_ ? *term_ord_ + 1 : 0;
    return true;
  }

  [[nodiscard]] bool passes_lower() const {
    switch (lower_.kind) {
      case Bound::Kind::Included: return std::string_view(lower_.key) <= key_;
      case Bound::Kind::Excluded: return std::string_view(lower_.key) < key_;
      case Bound::Kind::Unbounded: break;
    }
    return true;
  }
  [[nodiscard]] bool passes_upper() const {
    switch (upper_.kind) {
      case Bound::Kind::Included: return std::string_view(key_) <= upper_.key;
      case Bound::Kind::Excluded: return std::string_view(key_) < upper_.key;
      case Bound::Kind::Unbounded: break;
    }
    return true;
  }

  BlockReader blocks_;
  std::span<const uint8_t> rest_;
  Reader values_;
  size_t entry_ = 0;
  const Value* value_ = nullptr;
  std::string key_;
  std::optional<uint64_t> term_ord_;
  Bound lower_;
  Bound upper_;
  std::optional<kerrix_common::IoError> error_;
  bool ended_ = false;
};

template <typename Reader>
class StreamRange {
 public:
  explicit StreamRange(const SSTableDictionary& table) : table_(&table) {}

  StreamRange& ge(std::string_view key) { return set(lower_, Bound::included(key)); }
  StreamRange& gt(std::string_view key) { return set(lower_, Bound::excluded(key)); }
  StreamRange& le(std::string_view key) { return set(upper_, Bound::included(key)); }
  StreamRange& lt(std::string_view key) { return set(upper_, Bound::excluded(key)); }
  StreamRange& lower(Bound bound) { return set(lower_, std::move(bound)); }
  StreamRange& upper(Bound bound) { return set(upper_, std::move(bound)); }
  // Reads only the blocks needed for the range's first `keys` keys; the stream may still
  // yield more.
  StreamRange& limit(uint64_t keys) {
    limit_ = keys;
    return *this;
  }

  // Reads the candidate blocks in one read. Throws IoError (the slice's read errors, and
  // corruption_error() from a damaged index). The table must outlive this call only.
  [[nodiscard]] Streamer<Reader> into_stream() const {
    const kerrix_common::FileSlice blocks = table_->file_slice_for_range(lower_, upper_, limit_);
    return Streamer<Reader>(blocks.read_bytes(), table_->ordinal_before(lower_), lower_, upper_);
  }

 private:
  StreamRange& set(Bound& bound, Bound value) {
    bound = std::move(value);
    return *this;
  }

  const SSTableDictionary* table_;
  Bound lower_;
  Bound upper_;
  std::optional<uint64_t> limit_;
};

template <typename Reader>
StreamRange<Reader> SSTableDictionary::range() const {
  return StreamRange<Reader>(*this);
}

template <typename Reader>
Streamer<Reader> SSTableDictionary::stream() const {
  return range<Reader>().into_stream();
}

}  // namespace kerrix_sstable
