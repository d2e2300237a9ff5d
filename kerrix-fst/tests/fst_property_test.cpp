/*
 * Compares transducers with ordered maps that hold the same random keys. The maps sort strings by
 * unsigned bytes, as the transducer does, so they serve as input to the builder and as the
 * expected result. Fixed seeds make a failing run repeatable. The last test instead overwrites
 * bytes and accepts any result or FstError.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "kerrix_fst/builder.h"
#include "kerrix_fst/fst.h"

namespace kerrix_fst {
namespace {

using Map = std::map<std::string, uint64_t>;

Map random_keys(std::mt19937_64& rng, size_t n) {
  Map keys;
  // Shared stems give long common paths; the last one brings in a zero byte and one above 7F, and
  // its length is given because of the zero.
  std::vector<std::string> stems{"", "get_", "set_", std::string(40, 'x'), std::string("\x00\xFF", 2)};
  // Duplicates are ignored by emplace, so the loop runs until n different keys exist. Six letters
  // make close neighbours likely, 256 values make wide nodes.
  while (keys.size() < n) {
    std::string key = stems[rng() % stems.size()];
    size_t len = rng() % 8;
    uint64_t alphabet = rng() % 3 == 0 ? 256 : 6;
    for (size_t i = 0; i < len; ++i) key.push_back(static_cast<char>(alphabet == 256 ? rng() % 256 : 'a' + rng() % 6));
    keys.emplace(std::move(key), rng() % 3 == 0 ? rng() : rng() % 1000);
  }
  return keys;
}

Fst build(const Map& keys) {
  Builder builder;
  for (const auto& [key, value] : keys) builder.insert(key, value);
  return Fst::open(std::move(builder).finish());
}

Map collect(Stream stream) {
  Map out;
  std::string previous;
  bool first = true;
  while (auto item = stream.next()) {
    std::string key(item->first);
    // Keys must rise strictly. The flag is needed because the empty key is a valid first key but
    // isn't greater than the empty previous.
    EXPECT_TRUE(first || key > previous);
    first = false;
    previous = key;
    out.emplace(key, item->second);
  }
  return out;
}

class Prefix final : public Automaton {
 public:
  explicit Prefix(std::string prefix) : prefix_(std::move(prefix)) {}
  // State: bytes matched so far, or the largest value when the key left the prefix.
  [[nodiscard]] uint64_t start() const override { return 0; }
  [[nodiscard]] uint64_t accept(uint64_t state, uint8_t byte) const override {
    // A dead state stays dead, whatever follows. Once the whole prefix has matched, the state
    // stops moving, so every extension matches.
    if (state == kDead) return kDead;
    if (state >= prefix_.size()) return state;
    return static_cast<uint8_t>(prefix_[state]) == byte ? state + 1 : kDead;
  }
  [[nodiscard]] bool is_match(uint64_t state) const override { return state != kDead && state >= prefix_.size(); }
  // Returning false for the dead state lets the stream drop a whole branch instead of walking it.
  [[nodiscard]] bool can_match(uint64_t state) const override { return state != kDead; }

 private:
  static constexpr uint64_t kDead = UINT64_MAX;
  std::string prefix_;
};

// can_match refuses the start state, so the root frame is dropped at once; is_match keeps out the
// empty key, which the stream tests separately.
class Never final : public Automaton {
 public:
  [[nodiscard]] uint64_t start() const override { return 0; }
  [[nodiscard]] uint64_t accept(uint64_t, uint8_t) const override { return 0; }
  [[nodiscard]] bool is_match(uint64_t) const override { return false; }
  [[nodiscard]] bool can_match(uint64_t) const override { return false; }
};

TEST(FstProperty, AgreesWithOrderedMap) {
  std::mt19937_64 rng(116);
  for (size_t n : {0u, 1u, 2u, 10u, 100u, 1000u, 20000u}) {
    Map keys = random_keys(rng, n);
    Fst fst = build(keys);
    EXPECT_EQ(fst.len(), keys.size());
    for (const auto& [key, value] : keys) ASSERT_EQ(fst.get(key), value);
    for (int i = 0; i < 500; ++i) {
      // A probe may or may not be in the map, so the map decides which answer is right.
      std::string probe = random_keys(rng, 1).begin()->first;
      auto found = keys.find(probe);
      ASSERT_EQ(fst.get(probe), found == keys.end() ? std::nullopt : std::optional<uint64_t>(found->second));
    }
    EXPECT_EQ(collect(fst.stream()), keys);
    for (int round = 0; round < 30; ++round) {
      // The bounds are drawn independently, so lo can lie above hi; both sides must then give
      // nothing.
      std::string lo = random_keys(rng, 1).begin()->first;
      std::string hi = random_keys(rng, 1).begin()->first;
      bool lo_inclusive = (rng() & 1) != 0;
      bool hi_inclusive = (rng() & 1) != 0;
      // The bound calls change range in place, so their results can be dropped.
      StreamBuilder range = fst.range();
      if (lo_inclusive)
        range.ge(lo);
      else
        range.gt(lo);
      if (hi_inclusive)
        range.le(hi);
      else
        range.lt(hi);
      Map expected;
      for (const auto& [key, value] : keys) {
        bool above = lo_inclusive ? key >= lo : key > lo;
        bool below = hi_inclusive ? key <= hi : key < hi;
        if (above && below) expected.emplace(key, value);
      }
      ASSERT_EQ(collect(range.into_stream()), expected) << n;
    }
    for (const std::string& prefix :
         std::vector<std::string>{"", "get_", "a", std::string("\x00", 1), std::string(40, 'x')}) {
      // The stream points to the automaton, which must therefore live until collect returns.
      Prefix automaton(prefix);
      Map expected;
      for (const auto& [key, value] : keys) {
        if (key.starts_with(prefix)) expected.emplace(key, value);
      }
      ASSERT_EQ(collect(fst.range().with_automaton(automaton).into_stream()), expected);
    }
    Never never;
    EXPECT_TRUE(collect(fst.range().with_automaton(never).into_stream()).empty());
  }
}

TEST(FstProperty, UnionOfSeveralMaps) {
  std::mt19937_64 rng(1160);
  std::vector<Map> maps;
  std::vector<Fst> fsts;
  for (int i = 0; i < 4; ++i) {
    maps.push_back(random_keys(rng, 300));
    fsts.push_back(build(maps.back()));
  }
  std::vector<Stream> streams;
  for (const auto& fst : fsts) streams.push_back(fst.stream());
  std::map<std::string, std::vector<std::pair<size_t, uint64_t>>> expected;
  for (size_t i = 0; i < maps.size(); ++i) {
    for (const auto& [key, value] : maps[i]) expected[key].emplace_back(i, value);
  }
  StreamUnion merged(std::move(streams));
  size_t seen = 0;
  while (auto item = merged.next()) {
    // at throws for a key that is in none of the maps, which fails the test.
    auto want = expected.at(std::string(item->first));
    auto got = item->second;
    // The union orders a key's pairs by output, the expected list by stream, so both are sorted
    // before comparing.
    std::sort(want.begin(), want.end());
    std::sort(got.begin(), got.end());
    ASSERT_EQ(got, want);
    ++seen;
  }
  // Catches keys that the union left out, which the loop can't see.
  EXPECT_EQ(seen, expected.size());
}

TEST(FstProperty, DamagedBytesNeverReadOutside) {
  std::mt19937_64 rng(7);
  Map keys = random_keys(rng, 200);
  Builder builder;
  for (const auto& [key, value] : keys) builder.insert(key, value);
  std::vector<uint8_t> bytes = std::move(builder).finish();
  for (int round = 0; round < 3000; ++round) {
    std::vector<uint8_t> damaged = bytes;
    // The first 16 bytes stay intact so that the version check passes; nodes, key count and root
    // address can all be hit.
    for (int k = 0; k < 3; ++k) damaged[16 + rng() % (damaged.size() - 16)] = static_cast<uint8_t>(rng());
    try {
      Fst fst = Fst::open(damaged);
      for (int i = 0; i < 5; ++i) (void)fst.get(std::next(keys.begin(), static_cast<long>(rng() % keys.size()))->first);
      Stream stream = fst.stream();
      // Damaged nodes can share targets and form a great many paths, so the walk is cut off after
      // 1000 keys.
      for (int i = 0; i < 1000 && stream.next(); ++i) {
      }
    } catch (const FstError&) {
    }
  }
}

}  // namespace
}  // namespace kerrix_fst
