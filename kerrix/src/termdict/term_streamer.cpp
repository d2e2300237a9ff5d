/*
 * Streams the terms of one dictionary, optionally narrowed by key bounds or an automaton. The
 * builder collects the limits and into_stream() opens the stream. From then on advance() loads the
 * key, the ordinal and the term info together, so the three belong to the same term.
 */
#include "kerrix/termdict/term_streamer.h"

#include <utility>

#include "fst_errors.h"

namespace kerrix {

using termdict_detail::reading_fst;

namespace {
// Room for most keys before the first grow.
constexpr size_t kInitialKeyCapacity = 100;
}  // namespace

TermStreamer::TermStreamer(TermDictionary dictionary, kerrix_fst::Stream stream)
    : dictionary_(std::move(dictionary)), stream_(std::move(stream)) {
  key_.reserve(kInitialKeyCapacity);
}

bool TermStreamer::advance() {
  const auto item = reading_fst([&] { return stream_.next(); });
  // The fields keep the last term once the stream has ended.
  if (!item) return false;
  key_.assign(item->first);
  term_ord_ = item->second;
  term_info_ = dictionary_.term_info_from_ord(term_ord_);
  return true;
}

// bounds_ reads dictionary_, not the parameter, which has been moved from by then; dictionary_
// must therefore be declared first.
TermStreamerBuilder::TermStreamerBuilder(TermDictionary dictionary)
    : dictionary_(std::move(dictionary)), bounds_(dictionary_.fst_->range()) {}

TermStreamerBuilder& TermStreamerBuilder::ge(std::string_view key) {
  bounds_.ge(key);
  return *this;
}

TermStreamerBuilder& TermStreamerBuilder::gt(std::string_view key) {
  bounds_.gt(key);
  return *this;
}

TermStreamerBuilder& TermStreamerBuilder::le(std::string_view key) {
  bounds_.le(key);
  return *this;
}

TermStreamerBuilder& TermStreamerBuilder::lt(std::string_view key) {
  bounds_.lt(key);
  return *this;
}

TermStreamerBuilder& TermStreamerBuilder::with_automaton(const kerrix_fst::Automaton& automaton) {
  bounds_.with_automaton(automaton);
  return *this;
}

// The builder keeps its dictionary and bounds; the streamer gets its own copy of the dictionary.
TermStreamer TermStreamerBuilder::into_stream() const {
  return TermStreamer(dictionary_, reading_fst([&] { return bounds_.into_stream(); }));
}

}  // namespace kerrix
