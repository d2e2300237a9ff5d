/*
 * Keeps sets of integers as 64-bit words, where element e is bit e % 64 of word e / 64. BitSet is
 * the mutable form and tracks its size as bits change; ReadOnlyBitSet reads the serialized form in
 * place, a 4-byte little-endian max value followed by the words. A BitSet becomes read-only by
 * being serialized and reopened, which runs the same size checks as any other input. Iteration and
 * intersection then load words from those bytes on demand.
 */
#include "kerrix_common/bit_set.h"

#include <fmt/format.h>

#include <bit>

#include "kerrix_common/binary_serializable.h"
#include "kerrix_common/endian.h"
#include "kerrix_common/fatal.h"
#include "kerrix_common/io_error.h"

namespace kerrix_common {
namespace {

// Rounds up, so 64 needs one word and 65 needs two. Widening first keeps the addition from
// wrapping where size_t has 64 bits.
size_t words_for(uint32_t max_value) {
  return (static_cast<size_t>(max_value) + 63) / 64;
}

}  // namespace

BitSet BitSet::new_empty(uint32_t max_value) {
  return BitSet(std::vector<uint64_t>(words_for(max_value), 0), 0, max_value);
}

BitSet BitSet::new_full(uint32_t max_value) {
  std::vector<uint64_t> words(words_for(max_value), ~uint64_t{0});
  // Clears the bits past the last element: for 70, rest is 6 and the last word becomes 0x3F. A
  // multiple of 64 keeps its full last word, and 0 has no word to touch.
  if (const uint32_t rest = max_value % 64; rest != 0) words.back() = (uint64_t{1} << rest) - 1;
  return BitSet(std::move(words), max_value, max_value);
}

size_t BitSet::word_index(uint32_t element) const {
  const size_t index = element / 64;
  if (index >= words_.size()) {
    fatal(fmt::format("index out of bounds: element {} of a bit set with {} words", element, words_.size()));
  }
  return index;
}

void BitSet::insert(uint32_t element) {
  uint64_t& word = words_[word_index(element)];
  const uint64_t bit = uint64_t{1} << (element % 64);
  // Counts only a bit that was clear, so inserting a present element leaves the size unchanged.
  len_ += (word & bit) == 0 ? 1 : 0;
  word |= bit;
}

void BitSet::remove(uint32_t element) {
  uint64_t& word = words_[word_index(element)];
  const uint64_t bit = uint64_t{1} << (element % 64);
  len_ -= (word & bit) != 0 ? 1 : 0;
  word &= ~bit;
}

bool BitSet::contains(uint32_t element) const {
  return (words_[word_index(element)] >> (element % 64)) & 1;
}

std::optional<size_t> BitSet::first_non_empty_word(size_t from) const {
  for (size_t index = from; index < words_.size(); ++index) {
    if (words_[index] != 0) return index;
  }
  return std::nullopt;
}

void BitSet::intersect_with(const ReadOnlyBitSet& other) {
  const size_t common = std::min(words_.size(), other.num_words());
  uint64_t count = 0;
  for (size_t index = 0; index < common; ++index) {
    words_[index] &= other.word(index);
    count += static_cast<uint64_t>(std::popcount(words_[index]));
  }
  len_ = count;
}

void BitSet::serialize(ByteWriter& writer) const {
  std::vector<uint8_t> bytes(4 + 8 * words_.size());
  store_le<uint32_t>(bytes.data(), max_value_);
  for (size_t index = 0; index < words_.size(); ++index)
    store_le<uint64_t>(bytes.data() + 4 + 8 * index, words_[index]);
  writer.write_all(bytes);
}

ReadOnlyBitSet ReadOnlyBitSet::open(OwnedBytes bytes) {
  if (bytes.len() < 4) {
    throw IoError(IoErrorKind::InvalidData,
                  fmt::format("Bit set of {} bytes is shorter than its 4-byte header", bytes.len()));
  }
  auto [header, words] = std::move(bytes).split(4);
  const uint32_t max_value = load_u32_le(header.data());
  // The body must match the header exactly: max value 65 needs 16 bytes, and a longer body is
  // refused as well as a shorter one.
  if (words.len() % 8 != 0 || words.len() / 8 != words_for(max_value)) {
    throw IoError(IoErrorKind::InvalidData,
                  fmt::format("Bit set body of {} bytes does not hold the {} words of max value {}", words.len(),
                              words_for(max_value), max_value));
  }
  return ReadOnlyBitSet(std::move(words), max_value);
}

ReadOnlyBitSet ReadOnlyBitSet::from(const BitSet& set) {
  VecWriter out;
  set.serialize(out);
  return open(OwnedBytes(std::move(out).take()));
}

bool ReadOnlyBitSet::contains(uint32_t element) const {
  return (data_[element / 8] >> (element % 8)) & 1;
}

uint64_t ReadOnlyBitSet::word(size_t index) const {
  // Checked here because the load goes through the raw pointer, past the bounds check of
  // OwnedBytes indexing.
  if (index >= num_words()) fatal(fmt::format("word {} of a bit set with {} words", index, num_words()));
  return load_u64_le(data_.data() + 8 * index);
}

uint64_t ReadOnlyBitSet::count_set_bits() const {
  uint64_t count = 0;
  for (size_t index = 0; index < num_words(); ++index) {
    count += static_cast<uint64_t>(std::popcount(load_u64_le(data_.data() + 8 * index)));
  }
  return count;
}

ReadOnlyBitSet::Iterator::Iterator(const ReadOnlyBitSet* set) : set_(set), done_(false) {
  if (set_->num_words() == 0) {
    done_ = true;
    return;
  }
  word_ = set_->word(0);
  advance();
}

ReadOnlyBitSet::Iterator& ReadOnlyBitSet::Iterator::operator++() {
  advance();
  return *this;
}

void ReadOnlyBitSet::Iterator::advance() {
  // word_ holds only the bits of the current word not yet returned, so zero means moving to the
  // next word.
  while (word_ == 0) {
    if (++word_index_ >= set_->num_words()) {
      done_ = true;
      return;
    }
    word_ = set_->word(word_index_);
  }
  const auto bit = static_cast<uint32_t>(std::countr_zero(word_));
  // Clears the lowest set bit: 0b1100 yields bit 2 and leaves 0b1000 for the next call.
  word_ &= word_ - 1;
  const uint64_t element = uint64_t{word_index_} * 64 + bit;
  // A bit at or above the max value ends the iteration; elements come out ascending, so none after
  // it could be in range.
  if (element >= set_->max_value()) {
    done_ = true;
    return;
  }
  current_ = static_cast<uint32_t>(element);
}

ReadOnlyBitSet intersect_bitsets(const ReadOnlyBitSet& left, const ReadOnlyBitSet& right) {
  // Equal max values and byte lengths let the result keep the left max value and guarantee that
  // right.word(index) exists in the loop.
  if (left.max_value() != right.max_value() || left.num_bytes() != right.num_bytes()) {
    throw IoError(IoErrorKind::InvalidData,
                  fmt::format("Cannot intersect bit sets of max value {} ({} bytes) and {} ({} bytes)",
                              left.max_value(), left.num_bytes(), right.max_value(), right.num_bytes()));
  }
  std::vector<uint8_t> bytes(left.num_bytes());
  for (size_t index = 0; index < left.num_words(); ++index) {
    store_le<uint64_t>(bytes.data() + 8 * index, left.word(index) & right.word(index));
  }
  return ReadOnlyBitSet(OwnedBytes(std::move(bytes)), left.max_value());
}

}  // namespace kerrix_common
