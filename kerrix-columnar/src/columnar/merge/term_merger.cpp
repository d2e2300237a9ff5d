/*
 * Merges sorted term streams, one per source, into a single ascending run of distinct terms. The
 * heap holds streams waiting on a term not yet reported, while those of the current term stay
 * outside it and move on at the next advance. For each term, current_ lists the segments that have
 * it and its ordinal in each.
 */
#include <algorithm>

#include "kerrix_columnar/columnar/merge.h"

namespace kerrix_columnar {

TermMerger::TermMerger(
    std::vector<std::pair<uint32_t, kerrix_sstable::Streamer<kerrix_sstable::EmptyValueReader>>> streams) {
  sources_.reserve(streams.size());
  for (auto& [segment_ord, stream] : streams) sources_.push_back(Source{segment_ord, std::move(stream)});
}

bool TermMerger::advance() {
  // Heap order: smallest key first, then smallest segment ordinal.
  const auto after = [this](size_t a, size_t b) {
    const std::string_view key_a = sources_[a].stream.key();
    const std::string_view key_b = sources_[b].stream.key();
    if (key_a != key_b) return key_a > key_b;
    return sources_[a].segment_ord > sources_[b].segment_ord;
  };
  if (!started_) {
    started_ = true;
    // Before the first call no stream stands on a term, so all of them are due to move.
    for (size_t i = 0; i < sources_.size(); ++i) current_sources_.push_back(i);
  }
  for (const size_t source : current_sources_) {
    Stream& stream = sources_[source].stream;
    if (stream.advance()) {
      heap_.push_back(source);
      std::push_heap(heap_.begin(), heap_.end(), after);
    } else if (stream.error() != nullptr) {
      throw *stream.error();
    }
  }
  current_sources_.clear();
  current_.clear();
  if (heap_.empty()) return false;
  const auto pop = [&] {
    std::pop_heap(heap_.begin(), heap_.end(), after);
    const size_t source = heap_.back();
    heap_.pop_back();
    current_sources_.push_back(source);
    current_.push_back(Held{sources_[source].segment_ord, sources_[source].stream.term_ord()});
  };
  // With term a in segments 0 and 2 and b in segment 1, this call takes 0 and then 2, and the next
  // call advances just those two.
  pop();
  key_ = sources_[current_sources_.front()].stream.key();
  while (!heap_.empty() && sources_[heap_.front()].stream.key() == key_) pop();
  return true;
}

}  // namespace kerrix_columnar
