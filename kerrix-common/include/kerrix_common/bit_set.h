// Bit sets over document ids. `BitSet` is the owned, changeable set; `ReadOnlyBitSet`
// reads the serialized form (the content of a ".del" file) in place without copying.
//
// Serialized form: max_value as u32 little-endian, then ceil(max_value / 64) words, each a
// u64 little-endian; element 64 * b + j is bit j of word b. Bits at or above max_value
// are 0.
//
//   BitSet alive = BitSet::new_full(max_doc);
//   alive.remove(7);
//   VecWriter out;
//   alive.serialize(out);
//   ReadOnlyBitSet read = ReadOnlyBitSet::open(OwnedBytes(std::move(out).take()));
//
// Elements whose word does not exist are caller errors (fatal). Bytes that fail the
// format checks of `open` and `intersect_bitsets` throw IoError InvalidData.
#pragma once

#include <cstdint>
#include <iterator>
#include <optional>
#include <vector>

#include "kerrix_common/byte_writer.h"
#include "kerrix_common/owned_bytes.h"

namespace kerrix_common {

class ReadOnlyBitSet;

class BitSet {
 public:
  [[nodiscard]] static BitSet new_empty(uint32_t max_value);
  // Every element below max_value set.
  [[nodiscard]] static BitSet new_full(uint32_t max_value);

  // Set / clear an element; the count changes only when the bit changes.
  void insert(uint32_t element);
  void remove(uint32_t element);
  [[nodiscard]] bool contains(uint32_t element) const;

  // Number of set elements.
  [[nodiscard]] uint64_t len() const { return len_; }
  [[nodiscard]] uint32_t max_value() const { return max_value_; }
  [[nodiscard]] size_t num_words() const { return words_.size(); }
  [[nodiscard]] uint64_t word(size_t index) const { return words_.at(index); }
  // The first word number at or after `from` whose word is not zero.
  [[nodiscard]] std::optional<size_t> first_non_empty_word(size_t from) const;

  // word := word AND other's word for every word number both have; then the count is
  // recomputed over those words.
  void intersect_with(const ReadOnlyBitSet& other);

  void serialize(ByteWriter& writer) const;

 private:
  BitSet(std::vector<uint64_t> words, uint64_t len, uint32_t max_value)
      : words_(std::move(words)), len_(len), max_value_(max_value) {}
  [[nodiscard]] size_t word_index(uint32_t element) const;

  std::vector<uint64_t> words_;
  uint64_t len_ = 0;
  uint32_t max_value_ = 0;
};

class ReadOnlyBitSet {
 public:
  // The set elements in increasing order, stopping at max_value.
  class Iterator {
   public:
    using value_type = uint32_t;
    using difference_type = std::ptrdiff_t;
    Iterator() = default;
    uint32_t operator*() const { return current_; }
    Iterator& operator++();
    void operator++(int) { ++*this; }
    bool operator==(std::default_sentinel_t) const { return done_; }

   private:
    friend class ReadOnlyBitSet;
    explicit Iterator(const ReadOnlyBitSet* set);
    void advance();

    const ReadOnlyBitSet* set_ = nullptr;
    size_t word_index_ = 0;
    uint64_t word_ = 0;
    uint32_t current_ = 0;
    bool done_ = true;
  };

  // Reads the 4-byte header and keeps the words as a view. Fewer than 4 bytes, a body that
  // is not a whole number of 8-byte words, or a word count other than ceil(max_value / 64):
  // IoError InvalidData.
  [[nodiscard]] static ReadOnlyBitSet open(OwnedBytes bytes);
  // The serialized form of `set`, read back.
  [[nodiscard]] static ReadOnlyBitSet from(const BitSet& set);

  // Bit (element mod 8) of data byte element / 8; an element beyond the data is fatal.
  [[nodiscard]] bool contains(uint32_t element) const;
  [[nodiscard]] Iterator begin() const { return Iterator(this); }
  [[nodiscard]] std::default_sentinel_t end() const { return {}; }
  // Population count over all whole words.
  [[nodiscard]] uint64_t count_set_bits() const;

  [[nodiscard]] uint32_t max_value() const { return max_value_; }
  [[nodiscard]] size_t num_bytes() const { return data_.len(); }
  [[nodiscard]] size_t num_words() const { return data_.len() / 8; }
  [[nodiscard]] uint64_t word(size_t index) const;
  [[nodiscard]] const OwnedBytes& data() const { return data_; }

 private:
  ReadOnlyBitSet(OwnedBytes data, uint32_t max_value) : data_(std::move(data)), max_value_(max_value) {}
  friend ReadOnlyBitSet intersect_bitsets(const ReadOnlyBitSet& left, const ReadOnlyBitSet& right);

  OwnedBytes data_;
  uint32_t max_value_ = 0;
};

// The word-wise AND over a new buffer. Sets of different max_value or length: IoError
// InvalidData (they come from two files that should describe one segment).
[[nodiscard]] ReadOnlyBitSet intersect_bitsets(const ReadOnlyBitSet& left, const ReadOnlyBitSet& right);

}  // namespace kerrix_common
