// Levenshtein automata: deterministic automata over UTF-8 bytes that accept the strings
// within an edit distance (0 to 2) of a text, counted in characters (code points), with a
// swap of two adjacent characters optionally counting as one edit (restricted
// Damerau-Levenshtein).
//
//   const LevenshteinAutomatonBuilder& builder = levenshtein_builder(1, true);
//   LevenshteinDfa dfa = builder.build_dfa("kerrix");          // whole strings
//   LevenshteinDfa prefixes = builder.build_prefix_dfa("ker"); // strings starting within distance
//   uint64_t state = dfa.initial_state();
//   for (uint8_t byte : key) state = dfa.transition(state, byte);
//   if (dfa.distance(state).exact) ...   // a match, at distance dfa.distance(state).value
//
// A DFA is built once per text and is immutable: share it between threads. The builders of
// `levenshtein_builder` are made once per process, on first use.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "kerrix_fst/fst.h"

namespace kerrix {

// The distance of a state: exactly `value` when `exact`, else more than the maximum.
struct LevenshteinDistance {
  uint8_t value = 0;
  bool exact = false;
  bool operator==(const LevenshteinDistance&) const = default;
};

class LevenshteinDfa {
 public:
  // The state from which nothing matches any more, whatever follows.
  static constexpr uint64_t kSink = 0;

  [[nodiscard]] uint64_t initial_state() const { return initial_state_; }
  // The state after one more byte. Bytes that do not continue well-formed UTF-8 lead to
  // the sink.
  [[nodiscard]] uint64_t transition(uint64_t state, uint8_t byte) const;
  // The distance between the text and the input read so far (prefix mode: the smallest
  // distance of any of its prefixes); never exact inside a character.
  [[nodiscard]] LevenshteinDistance distance(uint64_t state) const;
  [[nodiscard]] bool is_sink(uint64_t state) const { return static_cast<uint32_t>(state) == kSink; }
  // Character states (the sink included).
  [[nodiscard]] size_t num_states() const { return distances_.size(); }

 private:
  friend class LevenshteinAutomatonBuilder;
  LevenshteinDfa() = default;
  [[nodiscard]] uint32_t step(uint32_t state, char32_t c) const;

  std::vector<char32_t> alphabet_;  // the text's distinct characters, ascending
  // transitions_[state * (alphabet size + 1) + class]; the last class is every other character.
  std::vector<uint32_t> transitions_;
  std::vector<LevenshteinDistance> distances_;
  uint64_t initial_state_ = kSink;
};

class LevenshteinAutomatonBuilder {
 public:
  // `max_distance` at most 2 (fatal otherwise).
  LevenshteinAutomatonBuilder(uint8_t max_distance, bool transposition_cost_one);

  [[nodiscard]] uint8_t max_distance() const { return max_distance_; }
  [[nodiscard]] bool transposition_cost_one() const { return transposition_; }

  // `text` must be well-formed UTF-8 (fatal otherwise).
  [[nodiscard]] LevenshteinDfa build_dfa(std::string_view text) const { return build(text, false); }
  [[nodiscard]] LevenshteinDfa build_prefix_dfa(std::string_view text) const { return build(text, true); }

 private:
  [[nodiscard]] LevenshteinDfa build(std::string_view text, bool prefix) const;

  uint8_t max_distance_;
  bool transposition_;
};

// The process-wide builder for (distance 0 to 2, transposition flag), made on first use;
// threads asking at once wait for the one that makes it.
[[nodiscard]] const LevenshteinAutomatonBuilder& levenshtein_builder(uint8_t distance, bool transposition_cost_one);
// How many builders `levenshtein_builder` has made in this process.
[[nodiscard]] size_t levenshtein_builders_made();

// A DFA as the automaton that steers a term dictionary stream.
class LevenshteinAutomaton final : public kerrix_fst::Automaton {
 public:
  explicit LevenshteinAutomaton(LevenshteinDfa dfa) : dfa_(std::move(dfa)) {}
  [[nodiscard]] uint64_t start() const override { return dfa_.initial_state(); }
  [[nodiscard]] uint64_t accept(uint64_t state, uint8_t byte) const override { return dfa_.transition(state, byte); }
  [[nodiscard]] bool is_match(uint64_t state) const override { return dfa_.distance(state).exact; }
  [[nodiscard]] bool can_match(uint64_t state) const override { return !dfa_.is_sink(state); }
  [[nodiscard]] const LevenshteinDfa& dfa() const { return dfa_; }

 private:
  LevenshteinDfa dfa_;
};

}  // namespace kerrix
