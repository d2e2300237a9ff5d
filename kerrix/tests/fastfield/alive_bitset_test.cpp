/*
 * Tests the set of living documents of a segment, both built in memory and opened from its
 * serialized bytes. The helpers start from a full bit set and remove the deleted documents, then
 * either wrap it directly or serialize it to a body for open(). The bodies consist of a four-byte
 * little-endian capacity followed by 64-bit words, and the damaged ones are built by hand against
 * that layout.
 */
#include "kerrix/fastfield/alive_bitset.h"

#include <gtest/gtest.h>

#include <vector>

#include "kerrix_common/byte_writer.h"
#include "kerrix_common/io_error.h"

namespace kerrix {
namespace {

using kerrix_common::BitSet;
using kerrix_common::OwnedBytes;

AliveBitSet with_deleted(std::initializer_list<uint32_t> deleted, uint32_t max_doc) {
  BitSet alive = BitSet::new_full(max_doc);
  for (uint32_t doc : deleted) alive.remove(doc);
  return AliveBitSet::from_bitset(alive);
}

std::vector<uint32_t> walk(const AliveBitSet& alive) {
  std::vector<uint32_t> docs;
  for (uint32_t doc : alive.bitset()) docs.push_back(doc);
  return docs;
}

// Gives the bytes that open() expects. For a capacity of 10 that is 4 + 8 = 12 bytes, as one word
// holds up to 64 documents.
std::vector<uint8_t> del_body(std::initializer_list<uint32_t> deleted, uint32_t max_doc) {
  BitSet alive = BitSet::new_full(max_doc);
  for (uint32_t doc : deleted) alive.remove(doc);
  kerrix_common::VecWriter out;
  alive.serialize(out);
  return std::move(out).take();
}

TEST(AliveBitSetTest, CountsAndTestsDocuments) {
  const AliveBitSet alive = AliveBitSet::open(OwnedBytes(del_body({3, 50}, 100)));
  EXPECT_EQ(alive.capacity(), 100u);
  EXPECT_EQ(alive.num_alive_docs(), 98u);
  EXPECT_FALSE(alive.is_alive(3));
  EXPECT_TRUE(alive.is_deleted(3));
  EXPECT_TRUE(alive.is_alive(4));
  EXPECT_FALSE(alive.is_alive(50));
  EXPECT_TRUE(alive.is_alive(99));
  const std::vector<uint32_t> walked = walk(alive);
  EXPECT_EQ(walked.size(), 98u);
  // The walk skips document 3, so the entries begin 0, 1, 2, 4.
  EXPECT_EQ(walked[3], 4u);
}

TEST(AliveBitSetTest, IntersectionKeepsDocumentsAliveInBoth) {
  const AliveBitSet both = intersect_alive_bitsets(with_deleted({3, 50}, 100), with_deleted({50, 70}, 100));
  // Document 50 is deleted in both sets and must be counted once: 100 - 3 = 97.
  EXPECT_EQ(both.num_alive_docs(), 97u);
  for (uint32_t doc : {3u, 50u, 70u}) EXPECT_TRUE(both.is_deleted(doc)) << doc;
  EXPECT_TRUE(both.is_alive(71));
  // Sets of different capacity cannot be intersected; the call throws instead of cutting to the
  // shorter one.
  EXPECT_THROW((void)intersect_alive_bitsets(with_deleted({}, 100), with_deleted({}, 64)), kerrix_common::IoError);
}

TEST(AliveBitSetTest, DamagedBodiesAreInvalidDataErrors) {
  std::vector<std::vector<uint8_t>> bodies{
      {1, 0, 0},                              // shorter than the capacity
      {8, 0, 0, 0, 0xff},                     // a partial word
      {8, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7},      // 4 + 7 bytes
      {65, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8},  // 65 documents need two words
  };
  std::vector<uint8_t> too_many_words = del_body({}, 10);
  // Ten documents need one word. A second one makes the body 20 bytes, so surplus whole words are
  // refused as well as missing ones.
  too_many_words.resize(too_many_words.size() + 8, 0xff);
  bodies.push_back(too_many_words);
  for (const auto& body : bodies) {
    try {
      (void)AliveBitSet::open(OwnedBytes(std::vector<uint8_t>(body)));
      ADD_FAILURE() << "accepted " << body.size() << " bytes";
    } catch (const kerrix_common::IoError& error) {
      EXPECT_EQ(error.kind(), kerrix_common::IoErrorKind::InvalidData);
    }
  }
}

TEST(AliveBitSetTest, BitsBeyondTheCapacityAreNoDocuments) {
  std::vector<uint8_t> body = del_body({}, 10);
  // A full set of 10 has bits 0 to 9 set. Setting eight more at the top of the word must change
  // neither the count nor the walk, or both would give 18.
  body.back() = 0xff;  // bits 56..63 of the only word
  const AliveBitSet alive = AliveBitSet::open(OwnedBytes(std::move(body)));
  EXPECT_EQ(alive.num_alive_docs(), 10u);
  EXPECT_EQ(walk(alive).size(), 10u);
}

TEST(AliveBitSetTest, EmptySegment) {
  // A capacity of zero is valid input and opens without an error.
  const AliveBitSet alive = AliveBitSet::open(OwnedBytes(del_body({}, 0)));
  EXPECT_EQ(alive.num_alive_docs(), 0u);
  EXPECT_EQ(alive.capacity(), 0u);
}

}  // namespace
}  // namespace kerrix
