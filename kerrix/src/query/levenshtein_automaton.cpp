#include "kerrix/query/levenshtein_automaton.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "kerrix_common/fatal.h"
#include "kerrix_common/utf8.h"

namespace kerrix {

namespace {

// A byte-level state: the character state in the low 32 bits, and while inside a
// multi-byte character the code point read so far, the continuation bytes still due and
// the range the next one must lie in.
constexpr int kPendingShift = 32;
constexpr int kRemainingShift = 53;
constexpr int kRangeShift = 55;
constexpr uint64_t kPendingMask = (uint64_t{1} << 21) - 1;

// The ranges of a continuation byte: any, or the narrower second bytes that exclude
// overlong forms, surrogates and code points above U+10FFFF.
constexpr std::array<std::pair<uint8_t, uint8_t>, 5> kContinuationRanges = {
    {{0x80, 0xBF}, {0xA0, 0xBF}, {0x80, 0x9F}, {0x90, 0xBF}, {0x80, 0x8F}}};

uint64_t pack(uint32_t char_state, uint32_t pending, uint32_t remaining, uint32_t range) {
  return uint64_t{char_state} | (uint64_t{pending} << kPendingShift) | (uint64_t{remaining} << kRemainingShift) |
         (uint64_t{range} << kRangeShift);
}

std::vector<char32_t> decode(std::string_view text) {
  if (!kerrix_common::is_valid_utf8(text)) kerrix_common::fatal("a Levenshtein automaton needs UTF-8 text");
  std::vector<char32_t> chars;
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<uint8_t>(text[i]);
    const size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = len == 1 ? lead : lead & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<uint8_t>(text[i + k]) & 0x3F);
    chars.push_back(c);
    i += len;
  }
  return chars;
}

}  // namespace

uint32_t LevenshteinDfa::step(uint32_t state, char32_t c) const {
  const auto found = std::lower_bound(alphabet_.begin(), alphabet_.end(), c);
  const size_t klass = found != alphabet_.end() && *found == c ? static_cast<size_t>(found - alphabet_.begin())
                                                                : alphabet_.size();
  return transitions_[static_cast<size_t>(state) * (alphabet_.size() + 1) + klass];
}

uint64_t LevenshteinDfa::transition(uint64_t state, uint8_t byte) const {
  const auto char_state = static_cast<uint32_t>(state);
  if (char_state == kSink) return kSink;
  const auto remaining = static_cast<uint32_t>((state >> kRemainingShift) & 3);
  if (remaining == 0) {
    if (byte < 0x80) return step(char_state, byte);
    if (byte >= 0xC2 && byte <= 0xDF) return pack(char_state, byte & 0x1F, 1, 0);
    if (byte >= 0xE0 && byte <= 0xEF) return pack(char_state, byte & 0x0F, 2, byte == 0xE0 ? 1 : byte == 0xED ? 2 : 0);
    if (byte >= 0xF0 && byte <= 0xF4) return pack(char_state, byte & 0x07, 3, byte == 0xF0 ? 3 : byte == 0xF4 ? 4 : 0);
    return kSink;
  }
  const auto [low, high] = kContinuationRanges[(state >> kRangeShift) & 7];
  if (byte < low || byte > high) return kSink;
  const auto pending = static_cast<uint32_t>(((state >> kPendingShift) & kPendingMask) << 6 | (byte & 0x3F));
  if (remaining == 1) return step(char_state, pending);
  return pack(char_state, pending, remaining - 1, 0);
}

LevenshteinDistance LevenshteinDfa::distance(uint64_t state) const {
  LevenshteinDistance distance = distances_[static_cast<uint32_t>(state)];
  if ((state >> kRemainingShift) & 3) distance.exact = false;
  return distance;
}

LevenshteinAutomatonBuilder::LevenshteinAutomatonBuilder(uint8_t max_distance, bool transposition_cost_one)
    : max_distance_(max_distance), transposition_(transposition_cost_one) {
  if (max_distance > 2) kerrix_common::fatal("a Levenshtein automaton allows a distance of at most 2");
}

// Character states are rows of the edit-distance table: after reading input characters
// b1..bj, R[i] is the distance between the text's first i characters and b1..bj, and T[i]
// what a swap of a(i-1) a(i) with b(j) b(j+1) would give (when a(i) = b(j)). Prefix mode
// also keeps the best distance of the whole text to any prefix read so far. Every value is
// clamped to max + 1 (in prefix mode to the best distance already reached, as nothing above
// it can improve the result), which makes the rows finitely many.
LevenshteinDfa LevenshteinAutomatonBuilder::build(std::string_view text, bool prefix) const {
  const std::vector<char32_t> query = decode(text);
  const size_t n = query.size();
  const auto none = static_cast<uint8_t>(max_distance_ + 1);

  LevenshteinDfa dfa;
  dfa.alphabet_ = query;
  std::sort(dfa.alphabet_.begin(), dfa.alphabet_.end());
  dfa.alphabet_.erase(std::unique(dfa.alphabet_.begin(), dfa.alphabet_.end()), dfa.alphabet_.end());
  const size_t num_classes = dfa.alphabet_.size() + 1;

  // Key layout: R[0..n], T[0..n], best.
  const size_t best_at = 2 * (n + 1);
  const std::string sink_key(best_at + 1, static_cast<char>(none));
  const auto canonical = [&](std::string& key) {
    const auto best = static_cast<uint8_t>(key[best_at]);
    const uint8_t ceiling = std::min(none, best);
    bool dead = best == none;
    for (size_t i = 0; i < best_at; ++i) {
      key[i] = static_cast<char>(std::min(static_cast<uint8_t>(key[i]), ceiling));
      if (i <= n && static_cast<uint8_t>(key[i]) != none) dead = false;
    }
    if (dead) key = sink_key;
  };

  std::unordered_map<std::string, uint32_t> ids;
  std::vector<std::string> keys;
  std::deque<uint32_t> pending;
  const auto id_of = [&](std::string key) {
    const auto [it, added] = ids.try_emplace(key, static_cast<uint32_t>(keys.size()));
    if (added) {
      keys.push_back(std::move(key));
      pending.push_back(it->second);
    }
    return it->second;
  };
  id_of(sink_key);  // state 0

  std::string start(best_at + 1, static_cast<char>(none));
  for (size_t i = 0; i <= n; ++i) start[i] = static_cast<char>(std::min<size_t>(i, none));
  if (prefix) start[best_at] = start[n];
  canonical(start);
  dfa.initial_state_ = id_of(start);

  std::vector<bool> equal(n + 1);
  std::string next(best_at + 1, 0);
  while (!pending.empty()) {
    const uint32_t id = pending.front();
    pending.pop_front();
    dfa.transitions_.resize(keys.size() * num_classes);
    for (size_t klass = 0; klass < num_classes; ++klass) {
      if (id == LevenshteinDfa::kSink) break;
      for (size_t i = 1; i <= n; ++i) equal[i] = klass < dfa.alphabet_.size() && query[i - 1] == dfa.alphabet_[klass];
      const std::string& row = keys[id];
      const auto at = [&](size_t i) { return static_cast<uint8_t>(row[i]); };
      next[0] = static_cast<char>(std::min<int>(at(0) + 1, none));
      for (size_t i = 1; i <= n; ++i) {
        int value = std::min({at(i - 1) + (equal[i] ? 0 : 1), at(i) + 1, static_cast<uint8_t>(next[i - 1]) + 1});
        if (transposition_ && i >= 2 && equal[i - 1]) value = std::min<int>(value, at(n + 1 + i));
        next[i] = static_cast<char>(std::min<int>(value, none));
        const bool swap_starts = transposition_ && i >= 2 && equal[i];
        next[n + 1 + i] = static_cast<char>(swap_starts ? std::min<int>(at(i - 2) + 1, none) : none);
      }
      next[n + 1] = static_cast<char>(none);
      next[best_at] = static_cast<char>(prefix ? std::min(at(best_at), static_cast<uint8_t>(next[n])) : none);
      std::string key = next;
      canonical(key);
      const uint32_t target = id_of(std::move(key));
      dfa.transitions_.resize(keys.size() * num_classes);
      dfa.transitions_[static_cast<size_t>(id) * num_classes + klass] = target;
    }
  }

  dfa.distances_.resize(keys.size());
  for (size_t id = 0; id < keys.size(); ++id) {
    const auto value = static_cast<uint8_t>(keys[id][prefix ? best_at : n]);
    dfa.distances_[id] = {value, value < none};
  }
  return dfa;
}

namespace {
std::atomic<size_t> builders_made{0};
}  // namespace

const LevenshteinAutomatonBuilder& levenshtein_builder(uint8_t distance, bool transposition_cost_one) {
  if (distance > 2) kerrix_common::fatal("a Levenshtein automaton allows a distance of at most 2");
  static std::array<std::once_flag, 6> made;
  static std::array<std::optional<LevenshteinAutomatonBuilder>, 6> cells;
  const size_t cell = static_cast<size_t>(distance) * 2 + (transposition_cost_one ? 1 : 0);
  std::call_once(made[cell], [&] {
    cells[cell].emplace(distance, transposition_cost_one);
    builders_made.fetch_add(1);
  });
  return *cells[cell];
}

size_t levenshtein_builders_made() { return builders_made.load(); }

}  // namespace kerrix
