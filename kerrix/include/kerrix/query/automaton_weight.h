// A weight that walks a field's term dictionary through an automaton (a Levenshtein
// automaton, a term set) and gathers the documents of every accepted term into one bit set
// per segment. Every match scores the boost.
//
//   auto automaton = std::make_shared<LevenshteinAutomaton>(builder.build_dfa("kerrix"));
//   AutomatonWeight weight(automaton, field);
//   std::unique_ptr<Scorer> matches = weight.scorer(segment_reader, 1.0f);
//
// The automaton is shared read-only by the scorers of every segment and thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "kerrix/query/query.h"
#include "kerrix_fst/fst.h"

namespace kerrix {

class AutomatonWeight final : public Weight {
 public:
  // `json_path`: value bytes of a JSON term up to and including the path's 0x00; the walk
  // then stays among the keys of that path.
  AutomatonWeight(std::shared_ptr<const kerrix_fst::Automaton> automaton, Field field,
                  std::optional<std::string> json_path = std::nullopt)
      : automaton_(std::move(automaton)), field_(field), json_path_(std::move(json_path)) {}

  [[nodiscard]] std::unique_ptr<Scorer> scorer(const SegmentReader& reader, Score boost) const override;
  // "AutomatonScorer", 1.0; InvalidArgument "Document does not exist" for a document that
  // does not match.
  [[nodiscard]] Explanation explain(const SegmentReader& reader, DocId doc) const override;

  [[nodiscard]] Field field() const { return field_; }
  [[nodiscard]] const kerrix_fst::Automaton& automaton() const { return *automaton_; }

 private:
  std::shared_ptr<const kerrix_fst::Automaton> automaton_;
  Field field_;
  std::optional<std::string> json_path_;
};

}  // namespace kerrix
