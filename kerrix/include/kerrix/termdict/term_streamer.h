// Walking a term dictionary in increasing key order, between optional bounds and
// optionally steered by an automaton (prefix, fuzzy and term-set queries).
//
//   TermStreamer terms = dictionary.range().ge("get_").lt("get`").into_stream();
//   while (terms.advance()) use(terms.key(), terms.term_ord(), terms.value());
//
// A streamer keeps its dictionary's bytes alive; an automaton is borrowed and must outlive
// the streamers built with it. Corrupt dictionary data throws IoError InvalidData from
// `into_stream` or `advance`; a streamer that threw is not advanced again. A streamer
// belongs to one thread.
#pragma once

#include <string>
#include <string_view>

#include "kerrix/termdict/term_dictionary.h"
#include "kerrix/termdict/term_info.h"
#include "kerrix_fst/fst.h"

namespace kerrix {

class TermStreamer {
 public:
  // Moves to the next term; false at the end (and on every call after it).
  [[nodiscard]] bool advance();

  // The current term, valid after an `advance` that returned true.
  [[nodiscard]] std::string_view key() const { return key_; }
  [[nodiscard]] TermOrdinal term_ord() const { return term_ord_; }
  [[nodiscard]] const TermInfo& value() const { return term_info_; }

 private:
  friend class TermStreamerBuilder;
  friend class TermMerger;
  TermStreamer(TermDictionary dictionary, kerrix_fst::Stream stream);

  TermDictionary dictionary_;
  kerrix_fst::Stream stream_;
  std::string key_;
  TermOrdinal term_ord_ = 0;
  TermInfo term_info_;
};

class TermStreamerBuilder {
 public:
  // Lower bound inclusive / exclusive of `key`; upper bound inclusive / exclusive.
  TermStreamerBuilder& ge(std::string_view key);
  TermStreamerBuilder& gt(std::string_view key);
  TermStreamerBuilder& le(std::string_view key);
  TermStreamerBuilder& lt(std::string_view key);
  // Only keys the automaton matches; it must outlive the streamer.
  TermStreamerBuilder& with_automaton(const kerrix_fst::Automaton& automaton);

  // A streamer positioned before the first term within the bounds.
  [[nodiscard]] TermStreamer into_stream() const;

 private:
  friend class TermDictionary;
  explicit TermStreamerBuilder(TermDictionary dictionary);

  TermDictionary dictionary_;
  kerrix_fst::StreamBuilder bounds_;
};

}  // namespace kerrix
