/*
 * Checks the bit set in its writable form, which keeps a count of its elements, and in its
 * read-only form, which works on the serialized bytes in place. Both share one layout: a four-byte
 * little-endian max_value followed by whole 64-bit words. Two helpers turn a set into those bytes
 * or into a list of its elements, so that expectations can be plain vectors. Many cases sit around
 * word boundaries, where a wrong mask or word count would show.
 */
#include "kerrix_common/bit_set.h"

#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <set>

#include "kerrix_common/io_error.h"

namespace kerrix_common {
namespace {

std::vector<uint8_t> serialized(const BitSet& set) {
  VecWriter out;
  set.serialize(out);
  return std::move(out).take();
}

std::vector<uint32_t> elements(const ReadOnlyBitSet& set) {
  std::vector<uint32_t> out;
  for (const uint32_t element : set) out.push_back(element);
  return out;
}

TEST(BitSetTest, FullSetOfSeventySerializesByteForByte) {
  const BitSet full = BitSet::new_full(70);
  EXPECT_EQ(full.num_words(), 2u);
  EXPECT_EQ(full.word(0), ~uint64_t{0});
  // 70 elements fill word 0 and leave 70 - 64 = 6 bits for word 1, hence 0x3F. The bits above them
  // must stay clear, since the serialized bytes below include the whole word.
  EXPECT_EQ(full.word(1), 0x3Fu);
  EXPECT_EQ(full.len(), 70u);
  std::vector<uint8_t> expected{0x46, 0, 0, 0};
  expected.insert(expected.end(), 8, 0xFF);
  expected.insert(expected.end(), {0x3F, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(serialized(full), expected);
}

TEST(BitSetTest, FullSetsAtWordBoundaries) {
  // An exact multiple of 64 must not gain an empty second word, and a size of 0 has no words, so
  // only the header is written.
  const BitSet sixty_four = BitSet::new_full(64);
  EXPECT_EQ(sixty_four.num_words(), 1u);
  EXPECT_EQ(sixty_four.word(0), ~uint64_t{0});
  const BitSet none = BitSet::new_full(0);
  EXPECT_EQ(none.num_words(), 0u);
  EXPECT_EQ(serialized(none), (std::vector<uint8_t>{0, 0, 0, 0}));
}

TEST(BitSetTest, CountChangesOnlyWhenABitChanges) {
  BitSet set = BitSet::new_empty(130);
  set.insert(5);
  set.insert(5);
  set.insert(129);
  EXPECT_EQ(set.len(), 2u);
  // Removing an element that is absent, or was already removed, must leave the count alone.
  set.remove(6);
  set.remove(5);
  set.remove(5);
  EXPECT_EQ(set.len(), 1u);
  EXPECT_FALSE(set.contains(5));
  EXPECT_TRUE(set.contains(129));
  // Only 129 is left, and 129 / 64 puts it in word 2. Starting the search at 3, one past the last
  // word, yields nothing instead of failing.
  EXPECT_EQ(set.first_non_empty_word(0), 2u);
  EXPECT_EQ(set.first_non_empty_word(3), std::nullopt);
}

TEST(BitSetTest, IntersectWithKeepsCommonBitsAndRecounts) {
  BitSet left = BitSet::new_full(100);
  BitSet right = BitSet::new_empty(100);
  for (const uint32_t element : {0u, 63u, 64u, 99u}) right.insert(element);
  left.intersect_with(ReadOnlyBitSet::from(right));
  // The count cannot be carried over from the full set's 100; it has to be taken again from the
  // words that remain.
  EXPECT_EQ(left.len(), 4u);
  EXPECT_TRUE(left.contains(63));
  EXPECT_FALSE(left.contains(1));
}

TEST(ReadOnlyBitSetTest, ReadsTheSerializedFormInPlace) {
  BitSet set = BitSet::new_empty(200);
  std::mt19937 random(3);
  std::set<uint32_t> expected;
  for (int i = 0; i < 60; ++i) {
    const uint32_t element = random() % 200;
    set.insert(element);
    // Random draws can repeat. The std::set collapses duplicates just as the bit set does, so its
    // size is the expected count.
    expected.insert(element);
  }
  OwnedBytes bytes(serialized(set));
  const uint8_t* body = bytes.data() + 4;
  const ReadOnlyBitSet read = ReadOnlyBitSet::open(bytes);
  // Equal pointers prove that open() made no copy: the view starts right after the four header
  // bytes.
  EXPECT_EQ(read.data().data(), body);
  EXPECT_EQ(read.max_value(), 200u);
  // 200 elements need four words of 8 bytes; the header is not counted.
  EXPECT_EQ(read.num_bytes(), 32u);
  EXPECT_EQ(read.count_set_bits(), expected.size());
  EXPECT_EQ(elements(read), std::vector<uint32_t>(expected.begin(), expected.end()));
  for (uint32_t element = 0; element < 200; ++element) EXPECT_EQ(read.contains(element), expected.count(element) == 1);
}

TEST(ReadOnlyBitSetTest, IterationOfTheFullSetStopsAtMaxValue) {
  std::vector<uint32_t> all(70);
  std::iota(all.begin(), all.end(), 0u);
  EXPECT_EQ(elements(ReadOnlyBitSet::from(BitSet::new_full(70))), all);

  // Bits above max_value in the last word are not elements.
  std::vector<uint8_t> bytes{3, 0, 0, 0};
  // All 64 bits are set while max_value is 3, so iteration has to stop at the limit and not at the
  // last set bit.
  bytes.insert(bytes.end(), 8, 0xFF);
  EXPECT_EQ(elements(ReadOnlyBitSet::open(OwnedBytes(bytes))), (std::vector<uint32_t>{0, 1, 2}));
  EXPECT_TRUE(elements(ReadOnlyBitSet::from(BitSet::new_empty(500))).empty());
}

TEST(ReadOnlyBitSetTest, OpenRefusesWrongLengths) {
  EXPECT_EQ(ReadOnlyBitSet::open(OwnedBytes(std::vector<uint8_t>{0, 0, 0, 0})).num_bytes(), 0u);
  const std::vector<std::vector<uint8_t>> corrupt = {
      {0, 0, 0},                                // shorter than the header
      {0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7},        // not whole words
      {0x41, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8},  // 65 elements need two words
      {0x01, 0, 0, 0},                          // one element needs one word
  };
  for (const auto& bytes : corrupt) {
    try {
      (void)ReadOnlyBitSet::open(OwnedBytes(bytes));
      ADD_FAILURE() << "expected an IoError for " << bytes.size() << " bytes";
    } catch (const IoError& error) {
      EXPECT_EQ(error.kind(), IoErrorKind::InvalidData);
    }
  }
}

TEST(ReadOnlyBitSetTest, IntersectBitsets) {
  BitSet odd = BitSet::new_empty(130);
  BitSet low = BitSet::new_empty(130);
  for (uint32_t i = 1; i < 130; i += 2) odd.insert(i);
  for (uint32_t i = 0; i < 10; ++i) low.insert(i);
  const ReadOnlyBitSet both = intersect_bitsets(ReadOnlyBitSet::from(odd), ReadOnlyBitSet::from(low));
  EXPECT_EQ(elements(both), (std::vector<uint32_t>{1, 3, 5, 7, 9}));
  EXPECT_EQ(both.max_value(), 130u);

  const ReadOnlyBitSet self = ReadOnlyBitSet::from(odd);
  EXPECT_EQ(elements(intersect_bitsets(self, self)), elements(self));

  // 129 and 130 elements both take three words, so comparing word counts would miss this mismatch;
  // the max_value itself has to agree.
  EXPECT_THROW((void)intersect_bitsets(self, ReadOnlyBitSet::from(BitSet::new_empty(129))), IoError);
}

TEST(BitSetDeathTest, ElementsBeyondTheWordsAreFatal) {
  BitSet set = BitSet::new_empty(70);
  set.insert(127);  // beyond max_value but inside the last word
  EXPECT_EQ(set.len(), 1u);
  // Two words hold elements 0 to 127, so 128 is the first one without a word. The death statement
  // runs in a child process, which leaves this set as it was for the read-only check below.
  EXPECT_DEATH(set.insert(128), "index out of bounds");
  const ReadOnlyBitSet read = ReadOnlyBitSet::from(set);
  EXPECT_DEATH((void)read.contains(128), "index out of bounds");
}

}  // namespace
}  // namespace kerrix_common
