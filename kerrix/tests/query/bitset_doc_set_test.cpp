/*
 * Checks a bit-set-backed doc set against plain vectors of expected doc ids. One helper turns a
 * vector into a bit set, another drains a doc set back into a vector, and the tests compare the
 * two ends. Stepping, seeking and buffer filling move one cursor forward, so a case that needs a
 * fresh start builds a new doc set. The last test puts the doc set inside a constant scorer.
 */
#include "kerrix/query/bitset_doc_set.h"

#include <gtest/gtest.h>

#include <vector>

namespace kerrix {
namespace {

using kerrix_common::BitSet;

BitSet bits(uint32_t max_value, const std::vector<DocId>& docs) {
  BitSet set = BitSet::new_empty(max_value);
  for (DocId doc : docs) set.insert(doc);
  return set;
}

std::vector<DocId> walk(DocSet& docs) {
  std::vector<DocId> seen;
  // A new set already stands on its first doc, so the walk reads doc() before it advances. The
  // size check ends the loop if TERMINATED never comes.
  for (DocId doc = docs.doc(); doc != TERMINATED && seen.size() <= 1000; doc = docs.advance()) seen.push_back(doc);
  return seen;
}

TEST(BitSetDocSetTest, AdvanceVisitsEverySetBitInOrder) {
  const struct {
    uint32_t max_value;
    std::vector<DocId> docs;
  } cases[] = {
      {0, {}},
      {100, {}},
      {100, {99}},
      {128, {63, 64}},
      {300, {0, 1, 2, 63, 127, 128, 255, 299}},
      {64, {63}},
  };
  for (const auto& c : cases) {
    BitSetDocSet docs(bits(c.max_value, c.docs));
    EXPECT_EQ(docs.size_hint(), c.docs.size());
    EXPECT_EQ(walk(docs), c.docs) << c.max_value;
    EXPECT_EQ(docs.doc(), TERMINATED);
    EXPECT_EQ(docs.advance(), TERMINATED);
  }
}

TEST(BitSetDocSetTest, Seek) {
  const std::vector<DocId> set = {3, 63, 64, 200, 511};
  const struct {
    std::vector<DocId> targets;
    std::vector<DocId> landed;
  } cases[] = {
      {{64}, {64}},
      {{63, 64}, {63, 64}},
      {{0}, {3}},
      {{65}, {200}},
      {{64, 10}, {64, 64}},     // a target below the current doc does not move
      {{201}, {511}},
      {{512}, {TERMINATED}},    // max_doc
      {{600}, {TERMINATED}},
      {{200, 512, 3}, {200, TERMINATED, TERMINATED}},
      {{4, 5, 62}, {63, 63, 63}},
      {{300, 400}, {511, 511}},
  };
  for (const auto& c : cases) {
    BitSetDocSet docs(bits(512, set));
    std::vector<DocId> landed;
    // Seeks within one case share a cursor: once 512 has ended {200, 512, 3}, seeking back to 3
    // stays at TERMINATED.
    for (DocId target : c.targets) landed.push_back(docs.seek(target));
    EXPECT_EQ(landed, c.landed) << ::testing::PrintToString(c.targets);
    EXPECT_EQ(docs.doc(), c.landed.back());
  }
  BitSetDocSet docs(bits(512, set));
  EXPECT_EQ(docs.seek(512), TERMINATED);
  EXPECT_EQ(docs.advance(), TERMINATED);
}

TEST(BitSetDocSetTest, FillBufferAndCounts) {
  std::vector<DocId> all;
  for (DocId doc = 0; doc < 200; doc += 2) all.push_back(doc);
  BitSetDocSet docs(bits(200, all));
  std::array<DocId, DOC_BUFFER_LEN> buffer{};
  // There are 100 even docs below 200, so a buffer of 64 ends at doc 2 * 63 = 126 and leaves 36.
  ASSERT_EQ(docs.fill_buffer(buffer), 64u);
  EXPECT_EQ(buffer[63], 126u);
  EXPECT_EQ(docs.fill_buffer(buffer), 36u);
  EXPECT_EQ(docs.fill_buffer(buffer), 0u);

  BitSet alive = BitSet::new_full(200);
  for (DocId doc = 0; doc < 100; ++doc) alive.remove(doc);
  BitSetDocSet counted(bits(200, all));
  // Docs 100 to 199 are alive, and 50 of them are even.
  EXPECT_EQ(counted.count(AliveBitSet::from_bitset(alive)), 50u);
  BitSetDocSet including(bits(200, all));
  EXPECT_EQ(including.count_including_deleted(), 100u);
}

TEST(ConstScorerTest, ForwardsTheDocSetAndScoresConstantly) {
  ConstScorer<BitSetDocSet> scorer(BitSetDocSet(bits(100, {5, 70})), 2.5f);
  EXPECT_EQ(scorer.doc(), 5u);
  EXPECT_EQ(scorer.score(), 2.5f);
  EXPECT_EQ(scorer.size_hint(), 2u);
  EXPECT_EQ(scorer.seek(6), 70u);
  EXPECT_EQ(scorer.score(), 2.5f);
  EXPECT_EQ(scorer.advance(), TERMINATED);
}

}  // namespace
}  // namespace kerrix
