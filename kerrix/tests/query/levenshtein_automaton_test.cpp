/*
 * Checks the Levenshtein automata against a textbook distance table on random words, then on
 * chosen pairs, broken input and concurrent use. A builder is fetched for a distance and a
 * transposition flag, turns a query into a DFA, and `run` feeds that DFA a word byte by byte. The
 * random test also lets the automaton steer a walk over an FST dictionary, which must find the
 * very words the table accepts. Distances count characters while the automaton reads bytes, so the
 * alphabet mixes UTF-8 lengths.
 */
#include "kerrix/query/levenshtein_automaton.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kerrix_fst/builder.h"

namespace kerrix {
namespace {

// Decodes UTF-8 that must be valid, as nothing is checked here. The lead byte gives the length and
// the mask strips its marker bits: for é (C3 A9) the length is 2, C3 & 1F is 3, and 3 << 6 | 29
// gives E9.
std::u32string chars_of(std::string_view text) {
  std::u32string chars;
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

// Restricted Damerau-Levenshtein (optimal string alignment) or plain Levenshtein distance.
size_t edit_distance(const std::u32string& a, const std::u32string& b, bool transposition) {
  // d[i][j] is the distance between the first i characters of a and the first j of b. Row and
  // column 0 compare with the empty string and cost one edit per character.
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      // Steps back over both swapped characters at once, so no further edit can fall between them.
      // For "abcd" and "abdc" the last cell becomes d[2][2] + 1 = 1 in place of 2.
      if (transposition && i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// The smallest distance of the query to the word (prefix mode: to any prefix of the word).
size_t brute_distance(const std::string& query, const std::string& word, bool transposition, bool prefix) {
  const std::u32string q = chars_of(query);
  const std::u32string w = chars_of(word);
  if (!prefix) return edit_distance(q, w, transposition);
  // The empty prefix is tried as well, so the result never exceeds the number of characters in the
  // query.
  size_t best = SIZE_MAX;
  for (size_t len = 0; len <= w.size(); ++len) best = std::min(best, edit_distance(q, w.substr(0, len), transposition));
  return best;
}

LevenshteinDistance run(const LevenshteinDfa& dfa, std::string_view input) {
  uint64_t state = dfa.initial_state();
  for (char byte : input) state = dfa.transition(state, static_cast<uint8_t>(byte));
  return dfa.distance(state);
}

// Words over a small alphabet mixing one-, two-, three- and four-byte characters, so that
// random words share characters and lie close to each other.
std::string random_word(std::mt19937& rng, size_t max_chars) {
  static const std::vector<std::string> alphabet = {"a", "b", "c", "é", "ß", "漢", "字", "😀"};
  std::uniform_int_distribution<size_t> length(0, max_chars);
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  std::string word;
  for (size_t n = length(rng); n > 0; --n) word += alphabet[pick(rng)];
  return word;
}

TEST(LevenshteinAutomatonTest, AcceptsExactlyTheWordsWithinTheDistance) {
  std::mt19937 rng(41);
  for (int round = 0; round < 12; ++round) {
    // A set yields its words without duplicates and in byte order, the order in which an FST
    // builder needs its keys.
    std::set<std::string> dictionary;
    while (dictionary.size() < 300) dictionary.insert(random_word(rng, 6));
    kerrix_fst::Builder fst_builder;
    for (const std::string& word : dictionary) fst_builder.insert(word, 0);
    const kerrix_fst::Fst fst = kerrix_fst::Fst::open(std::move(fst_builder).finish());
    for (int q = 0; q < 4; ++q) {
      const std::string query = random_word(rng, 5);
      for (uint8_t distance = 0; distance <= 2; ++distance) {
        for (bool transposition : {false, true}) {
          for (bool prefix : {false, true}) {
            const LevenshteinAutomatonBuilder& builder = levenshtein_builder(distance, transposition);
            LevenshteinAutomaton automaton(prefix ? builder.build_prefix_dfa(query) : builder.build_dfa(query));
            std::set<std::string> expected;
            for (const std::string& word : dictionary) {
              const size_t d = brute_distance(query, word, transposition, prefix);
              if (d <= distance) expected.insert(word);
              const LevenshteinDistance got = run(automaton.dfa(), word);
              ASSERT_EQ(got.exact, d <= distance) << query << " / " << word;
              // The value is compared only for an exact distance; beyond the limit the test asks
              // for nothing but `exact` being false.
              if (got.exact) {
                EXPECT_EQ(got.value, d) << query << " / " << word;
              }
            }
            // The same set through a pruned dictionary walk.
            std::set<std::string> walked;
            kerrix_fst::Stream stream = fst.range().with_automaton(automaton).into_stream();
            while (auto item = stream.next()) walked.insert(std::string(item->first));
            EXPECT_EQ(walked, expected) << "query " << query << " distance " << int{distance} << " transposition "
                                        << transposition << " prefix " << prefix;
          }
        }
      }
    }
  }
}

TEST(LevenshteinAutomatonTest, SwapsAndSinks) {
  const struct {
    std::string query;
    std::string input;
    uint8_t distance;
    bool transposition;
    bool prefix;
    // "abcd" to "abdc" is one swap or two substitutions, so without transposition it fails at
    // distance 1 and passes at 2. "kre" becomes "ker" by a swap and is then a prefix of "kerrix".
    // é against e costs 1 although é has two bytes, and the empty query in prefix mode matches any
    // word through its empty prefix.
    std::optional<uint8_t> expected;  // none: no match
  } cases[] = {
      {"abcd", "abdc", 1, true, false, 1},
      {"abcd", "abdc", 1, false, false, std::nullopt},
      {"abcd", "abdc", 2, false, false, 2},
      {"kerrix", "kerrix", 0, false, false, 0},
      {"kerrix", "kerri", 0, false, false, std::nullopt},
      {"ker", "kerrix", 0, false, true, 0},
      {"kre", "kerrix", 1, true, true, 1},
      {"", "", 0, false, false, 0},
      {"", "anything", 0, false, true, 0},
      {"ab", "", 2, false, false, 2},
      {"é", "e", 1, false, false, 1},
      {"漢字", "字漢", 1, true, false, 1},
  };
  for (const auto& c : cases) {
    const LevenshteinAutomatonBuilder& builder = levenshtein_builder(c.distance, c.transposition);
    const LevenshteinDfa dfa = c.prefix ? builder.build_prefix_dfa(c.query) : builder.build_dfa(c.query);
    const LevenshteinDistance got = run(dfa, c.input);
    EXPECT_EQ(got.exact, c.expected.has_value()) << c.query << " / " << c.input;
    if (c.expected) {
      EXPECT_EQ(got.value, *c.expected) << c.query << " / " << c.input;
    }
  }

  // A sink is a state from which no further input can lead to a match, which is what lets a
  // dictionary walk drop a whole branch.
  const LevenshteinDfa dfa = levenshtein_builder(1, false).build_dfa("abc");
  // Far from the text, broken UTF-8 and a character cut in the middle.
  EXPECT_TRUE(dfa.is_sink([&] {
    uint64_t state = dfa.initial_state();
    for (char byte : std::string("xyz")) state = dfa.transition(state, static_cast<uint8_t>(byte));
    return state;
  }()));
  // No UTF-8 character starts with 0xFF, so a single byte is enough to reach the sink.
  EXPECT_TRUE(dfa.is_sink(dfa.transition(dfa.initial_state(), 0xFF)));
  EXPECT_TRUE(dfa.is_sink(dfa.transition(dfa.transition(dfa.initial_state(), 0xE0), 0x80)));  // overlong
  // "abé": inside the é no match, after it distance 1.
  const uint64_t inside = dfa.transition(dfa.transition(dfa.transition(dfa.initial_state(), 'a'), 'b'), 0xC3);
  // The state must stay alive between the two bytes: the character may still turn out to be a
  // substitute for "c", and a sink here would cut off "abé".
  EXPECT_FALSE(dfa.is_sink(inside));
  EXPECT_FALSE(dfa.distance(inside).exact);
  EXPECT_EQ(dfa.distance(dfa.transition(inside, 0xA9)), (LevenshteinDistance{1, true}));
}

// Builders are shared by the whole process, so the counter may already include work from other
// tests. The test therefore bounds the increase by 1 and does not expect exactly one new build.
TEST(LevenshteinAutomatonTest, ThreadsAskingForOneBuilderShareOneBuild) {
  const size_t before = levenshtein_builders_made();
  // Whatever other tests asked for before, the process never holds more than one build
  // per cell.
  std::vector<const LevenshteinAutomatonBuilder*> seen(8);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < seen.size(); ++t) {
    // `t` is captured by value because the loop goes on changing it while threads run. Each thread
    // writes only its own slot, and `seen` has its full size from the start, so no slot moves.
    threads.emplace_back([&, t] { seen[t] = &levenshtein_builder(2, true); });
  }
  for (std::thread& thread : threads) thread.join();
  for (const LevenshteinAutomatonBuilder* builder : seen) EXPECT_EQ(builder, seen.front());
  EXPECT_EQ(seen.front()->max_distance(), 2);
  EXPECT_TRUE(seen.front()->transposition_cost_one());
  EXPECT_LE(levenshtein_builders_made() - before, 1u);
  for (uint8_t distance = 0; distance <= 2; ++distance) {
    for (bool transposition : {false, true}) (void)levenshtein_builder(distance, transposition);
  }
  // Three distances times two transposition settings make six cells, each built once whichever
  // test asked first.
  EXPECT_EQ(levenshtein_builders_made(), 6u);
}

}  // namespace
}  // namespace kerrix
