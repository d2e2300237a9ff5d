// Tables of random keys against std::map: every range (unbounded, included, excluded, with
// and without a key limit) gives the same keys, values and term ordinals.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "table_fixtures.h"

namespace kerrix_sstable {
namespace {

using kerrix_common::ByteRange;

struct Entry {
  std::string key;
  ByteRange value;
};

// `n` distinct keys of 0 to 300 bytes, mostly short, sharing prefixes, over all byte values;
// adjacent ranges of random lengths as values; in key order.
std::vector<Entry> random_entries(size_t n, std::mt19937_64& random) {
  std::map<std::string, ByteRange> keys;
  std::vector<std::string> inserted;
  while (keys.size() < n) {
    std::string key;
    if (!inserted.empty() && random() % 2 == 0) {
      const std::string& other = inserted[random() % inserted.size()];
      key = other.substr(0, random() % (other.size() + 1));
    }
    const size_t len = random() % 5 == 0 ? random() % 301 : random() % 25;
    const bool small_alphabet = random() % 2 == 0;
    static constexpr char kSmall[] = {'a', 'b', 'c', '\0', '\xFF'};
    while (key.size() < len) key.push_back(small_alphabet ? kSmall[random() % 5] : static_cast<char>(random()));
    if (keys.emplace(key, ByteRange{}).second) inserted.push_back(std::move(key));
  }
  std::vector<Entry> entries;
  uint64_t offset = random() % 1000;
  for (const auto& [key, unused] : keys) {
    const uint64_t len = random() % 7 == 0 ? random() % 100'000 : random() % 300;
    entries.push_back({key, {offset, offset + len}});
    offset += len;
  }
  return entries;
}

// A bound on a key of the table, next to one, or past all of them.
Bound random_bound(const std::vector<Entry>& entries, size_t anchor, std::mt19937_64& random) {
  const unsigned kind = random() % 8;
  if (kind == 0) return Bound::unbounded();
  std::string key = entries.empty() ? std::string() : entries[std::min(anchor, entries.size() - 1)].key;
  if (kind >= 5) key.push_back(static_cast<char>(random() % 3 == 0 ? 0 : random()));  // between keys
  return kind % 2 == 0 ? Bound::included(key) : Bound::excluded(key);
}

bool above_lower(const std::string& key, const Bound& lower) {
  if (lower.kind == Bound::Kind::Included) return key >= lower.key;
  if (lower.kind == Bound::Kind::Excluded) return key > lower.key;
  return true;
}

bool below_upper(const std::string& key, const Bound& upper) {
  if (upper.kind == Bound::Kind::Included) return key <= upper.key;
  if (upper.kind == Bound::Kind::Excluded) return key < upper.key;
  return true;
}

TEST(SSTableProperty, RangesMatchASortedMap) {
  std::mt19937_64 random(33);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (size_t n : {0, 1, 2, 3, 50, 1000, 30'000, 200'000}) {
    const std::vector<Entry> entries = random_entries(n, random);
    std::vector<std::pair<std::string, ByteRange>> rows;
    for (const Entry& entry : entries) rows.emplace_back(entry.key, entry.value);
    const SSTableDictionary table = testing::open_bytes(testing::build_ranges(rows));
    ASSERT_EQ(table.num_terms(), n);

    for (int round = 0; round < 500 && std::chrono::steady_clock::now() < deadline; ++round) {
      const size_t from = n == 0 ? 0 : random() % n;
      const size_t span = size_t{1} << (random() % 18);
      const Bound lower = random_bound(entries, from, random);
      const Bound upper = random_bound(entries, from + random() % span, random);
      const bool limited = random() % 3 == 0;
      const uint64_t limit = !limited ? UINT64_MAX : random() % 3 == 0 ? 0 : random() % 300;

      // The range is entries [begin, end); compared on the fly, without copies.
      const auto begin = std::partition_point(entries.begin(), entries.end(),
                                              [&](const Entry& e) { return !above_lower(e.key, lower); });
      const auto end =
          std::partition_point(begin, entries.end(), [&](const Entry& e) { return below_upper(e.key, upper); });
      StreamRange<RangeValueReader> range = table.range<RangeValueReader>().lower(lower).upper(upper);
      if (limited) range.limit(limit);
      Streamer<RangeValueReader> stream = range.into_stream();
      auto next = begin;
      while (stream.advance()) {
        ASSERT_NE(next, end) << n << " keys, round " << round << ": a key past the range";
        ASSERT_EQ(stream.key(), next->key) << n << " keys, round " << round;
        ASSERT_EQ(stream.value(), next->value);
        ASSERT_EQ(stream.term_ord(), static_cast<uint64_t>(next - entries.begin()));
        ++next;
      }
      ASSERT_EQ(stream.error(), nullptr);
      const auto yielded = static_cast<size_t>(next - begin);
      const auto expected = static_cast<size_t>(end - begin);
      // A limit narrows the blocks read: the stream yields a prefix of the range that holds
      // at least its first `limit` keys.
      ASSERT_TRUE(yielded == expected || yielded >= limit)
          << n << " keys, round " << round << ": " << yielded << " of " << expected;
    }
  }
}

}  // namespace
}  // namespace kerrix_sstable
