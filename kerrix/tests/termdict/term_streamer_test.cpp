/*
 * Checks ordered streaming over one dictionary, with key bounds and an automaton, and the merging
 * of several such streams. Tests turn sorted keys into a dictionary with terms_of, build_section
 * and open_section, take a TermStreamer from range() or stream(), and compare what it holds after
 * each advance. A TermMerger takes over a vector of streamers whose positions become the segment
 * numbers, and merged_terms gathers its output into plain pairs for comparison.
 */
#include "kerrix/termdict/term_streamer.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>

#include "kerrix/termdict/term_merger.h"
#include "termdict_test_support.h"

namespace kerrix {
namespace {

using testing::build_section;
using testing::open_section;
using testing::Terms;

// Keys of at most `max_len` bytes; the state is the number of bytes read.
class ShortKeys final : public kerrix_fst::Automaton {
 public:
  explicit ShortKeys(uint64_t max_len) : max_len_(max_len) {}
  [[nodiscard]] uint64_t start() const override { return 0; }
  // Counts the byte whatever its value, so the state only grows along a key.
  [[nodiscard]] uint64_t accept(uint64_t state, uint8_t) const override { return state + 1; }
  [[nodiscard]] bool is_match(uint64_t state) const override { return state <= max_len_; }
  // A count above the limit cannot come down again, so longer keys can be dropped without visiting
  // them: with a limit of 1, the walk need not go on below ba.
  [[nodiscard]] bool can_match(uint64_t state) const override { return state <= max_len_; }

 private:
  uint64_t max_len_;
};

// Keys must be ascending and free of duplicates, or the dictionary builder refuses them. Adjoining
// ranges of 3 bytes keep the values apart: x and y get 0..3 and 3..6.
Terms terms_of(const std::vector<std::string>& keys) {
  Terms terms;
  uint64_t offset = 0;
  for (const std::string& key : keys) {
    terms.push_back({key, {static_cast<uint32_t>(key.size()), {offset, offset + 3}, {0, 0}}});
    offset += 3;
  }
  return terms;
}

TEST(TermStreamerTest, StreamsTheTermsWithinBoundsAndAutomaton) {
  const Terms terms = terms_of({"a", "b", "ba", "c"});
  const TermDictionary dictionary = open_section(build_section(terms));
  // Declared ahead of the cases and streamers, so it outlives them all.
  const ShortKeys one_byte(1);
  using Bounds = std::function<TermStreamerBuilder&(TermStreamerBuilder&)>;
  struct Case {
    const char* name;
    // The lambdas below spell out their reference return type, because plain deduction would drop
    // the reference and return a builder by value.
    Bounds bounds;
    std::vector<TermOrdinal> expected;
  };
  // b is a prefix of ba, so a stream of keys after b still yields ba. The absent key bb makes the
  // stream start at c. Ordinals are positions in the whole dictionary, so with one-byte keys ba is
  // left out but c stays 3.
  const Case cases[] = {
      {"unbounded", [](TermStreamerBuilder& b) -> TermStreamerBuilder& { return b; }, {0, 1, 2, 3}},
      {"ge b", [](TermStreamerBuilder& b) -> TermStreamerBuilder& { return b.ge("b"); }, {1, 2, 3}},
      {"gt b", [](TermStreamerBuilder& b) -> TermStreamerBuilder& { return b.gt("b"); }, {2, 3}},
      {"ge bb (no such key)", [](TermStreamerBuilder& b) -> TermStreamerBuilder& { return b.ge("bb"); }, {3}},
      {"ge b lt c", [](TermStreamerBuilder& b) -> TermStreamerBuilder& { return b.ge("b").lt("c"); }, {1, 2}},
      {"le ba", [](TermStreamerBuilder& b) -> TermStreamerBuilder& { return b.le("ba"); }, {0, 1, 2}},
      {"lt ba", [](TermStreamerBuilder& b) -> TermStreamerBuilder& { return b.lt("ba"); }, {0, 1}},
      {"gt c", [](TermStreamerBuilder& b) -> TermStreamerBuilder& { return b.gt("c"); }, {}},
      {"one-byte keys",
       [&](TermStreamerBuilder& b) -> TermStreamerBuilder& { return b.with_automaton(one_byte); },
       {0, 1, 3}},
      {"one-byte keys gt a",
       [&](TermStreamerBuilder& b) -> TermStreamerBuilder& { return b.with_automaton(one_byte).gt("a"); },
       {1, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The builder needs a name, as the bound functions take and return an lvalue reference to it.
    TermStreamerBuilder builder = dictionary.range();
    TermStreamer streamer = c.bounds(builder).into_stream();
    for (const TermOrdinal ordinal : c.expected) {
      ASSERT_TRUE(streamer.advance());
      EXPECT_EQ(streamer.key(), terms[ordinal].first);
      EXPECT_EQ(streamer.term_ord(), ordinal);
      EXPECT_EQ(streamer.value(), terms[ordinal].second);
    }
    EXPECT_FALSE(streamer.advance());
    // The second call checks that a finished streamer stays finished.
    EXPECT_FALSE(streamer.advance());
  }
}

TEST(TermStreamerTest, StreamerOutlivesItsDictionaryAndBuilder) {
  const Terms terms = terms_of({"x", "y"});
  // The lambda runs at once, and when it returns the dictionary, the range builder and the section
  // bytes are gone, so the streamer must keep alive what it reads.
  TermStreamer streamer = [&] {
    const TermDictionary dictionary = open_section(build_section(terms));
    return dictionary.range().ge("y").into_stream();
  }();
  ASSERT_TRUE(streamer.advance());
  EXPECT_EQ(streamer.key(), "y");
  EXPECT_EQ(streamer.value(), terms[1].second);
}

using Merged = std::vector<std::pair<std::string, std::vector<SegmentTermOrdinal>>>;

Merged merged_terms(std::vector<TermStreamer> streamers) {
  TermMerger merger(std::move(streamers));
  // Key and ordinals are stored after each step, before the next advance can change them.
  Merged merged;
  while (merger.advance()) merged.emplace_back(merger.key(), merger.segment_ordinals());
  return merged;
}

// Each dictionary gives one streamer, even an empty one, so its index and its segment number stay
// equal.
Merged merge(const std::vector<TermDictionary>& dictionaries) {
  std::vector<TermStreamer> streamers;
  for (const TermDictionary& dictionary : dictionaries) streamers.push_back(dictionary.stream());
  return merged_terms(std::move(streamers));
}

TEST(TermMergerTest, SharedTermComesOnceWithItsSegmentsInSegmentOrder) {
  // "x" has ordinal 2 in segment 0 and 0 in segment 2: by ordinal segment 2 would come first.
  const std::vector<TermDictionary> dictionaries{
      open_section(build_section(terms_of({"a", "b", "x"}))),
      open_section(build_section(terms_of({"y"}))),
      open_section(build_section(terms_of({"x"}))),
  };
  // The inner pairs are the segment and then the term's ordinal within that segment.
  const Merged expected{
      {"a", {{0, 0}}},
      {"b", {{0, 1}}},
      {"x", {{0, 2}, {2, 0}}},
      {"y", {{1, 0}}},
  };
  EXPECT_EQ(merge(dictionaries), expected);
}

TEST(TermMergerTest, MergesRandomSegmentsAndEmptyDictionaries) {
  std::mt19937_64 rng(99);
  const std::vector<std::string> pool = testing::random_keys(rng, 3000);
  std::vector<TermDictionary> dictionaries;
  std::map<std::string, std::vector<SegmentTermOrdinal>> expected;
  for (size_t segment = 0; segment < 5; ++segment) {
    if (segment == 2) {
      // Segment 2 has no keys but keeps its place, so the dictionaries after it are still segments
      // 3 and 4.
      dictionaries.push_back(TermDictionary::empty());
      continue;
    }
    // Each segment holds a random part of one pool of keys, so that many keys are shared.
    std::vector<std::string> keys;
    for (const std::string& key : pool) {
      // Keeps about one key in segment + 2, which is half of them for segment 0 and a sixth for
      // segment 4. The keys stay in pool order.
      if (rng() % (segment + 2) == 0) keys.push_back(key);
    }
    dictionaries.push_back(open_section(build_section(terms_of(keys))));
    for (TermOrdinal ordinal = 0; ordinal < keys.size(); ++ordinal) {
      // Segments are visited in ascending order, so each list is already in the segment order that
      // the merger must give.
      expected[keys[ordinal]].push_back({segment, ordinal});
    }
  }
  // The map sorts its string keys by unsigned byte values, which is also the dictionary's key
  // order, so its entries can be compared directly.
  EXPECT_EQ(merge(dictionaries), Merged(expected.begin(), expected.end()));
  EXPECT_TRUE(merge({}).empty());
  EXPECT_TRUE(merge({TermDictionary::empty(), TermDictionary::empty()}).empty());
}

TEST(TermMergerTest, MergesStreamersWithinTheirBounds) {
  const TermDictionary first = open_section(build_section(terms_of({"a", "b", "c"})));
  const TermDictionary second = open_section(build_section(terms_of({"b", "c", "d"})));
  std::vector<TermStreamer> streamers;
  streamers.push_back(first.range().gt("a").into_stream());
  // A bound holds for its own segment alone: c still comes from the first dictionary while the
  // second one's is cut off. Ordinals count skipped keys too, so b is 1 in the first segment
  // although its stream starts there.
  streamers.push_back(second.range().lt("c").into_stream());
  EXPECT_EQ(merged_terms(std::move(streamers)), (Merged{{"b", {{0, 1}, {1, 0}}}, {"c", {{0, 2}}}}));
}

}  // namespace
}  // namespace kerrix
