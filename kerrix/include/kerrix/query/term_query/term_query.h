// The documents holding one term, scored with BM25.
//
//   TermQuery query(Term::from_field_text(content, "parser"), IndexRecordOption::WithFreqs);
//   auto hits = searcher.search(query, TopDocs(10, 0));
//   uint64_t matches = query.count(searcher);   // no postings read without deletes
//
// Immutable; shared between threads.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kerrix/index/segment_id.h"
#include "kerrix/query/query.h"
#include "kerrix/query/term_query/term_scorer.h"
#include "kerrix/schema/field_type.h"
#include "kerrix/schema/term.h"
#include "kerrix/termdict/term_info.h"

namespace kerrix {

class TermWeight;

class TermQuery final : public Query {
 public:
  // `record_option`: what the query reads of the postings when it scores.
  TermQuery(Term term, IndexRecordOption record_option) : term_(std::move(term)), record_option_(record_option) {}

  [[nodiscard]] const Term& term() const { return term_; }
  [[nodiscard]] IndexRecordOption index_record_option() const { return record_option_; }

  [[nodiscard]] std::unique_ptr<Query> clone() const override { return std::make_unique<TermQuery>(*this); }
  [[nodiscard]] std::string debug_format() const override;
  [[nodiscard]] std::unique_ptr<Weight> weight(EnableScoring scoring) const override;
  void query_terms(const std::function<void(const Term&, bool)>& visitor) const override { visitor(term_, false); }

  // SchemaError "Field \"<name>\" is not indexed." for a field without an inverted index;
  // errors of the statistics when scoring.
  [[nodiscard]] TermWeight specialized_weight(EnableScoring scoring) const;

 private:
  Term term_;
  IndexRecordOption record_option_;
};

// The term's entry in one segment's dictionary (none when the segment lacks the term).
struct SegmentTermInfo {
  SegmentId segment;
  std::optional<TermInfo> info;
};

class TermWeight final : public Weight {
 public:
  // `segment_infos`: the term's entries in the searcher's segments where they were looked
  // up already (for the statistics); other segments are looked up by the scorer.
  TermWeight(Term term, IndexRecordOption record_option, Bm25Weight bm25, bool scoring_enabled,
             std::vector<SegmentTermInfo> segment_infos = {})
      : term_(std::move(term)),
        record_option_(record_option),
        bm25_(std::move(bm25)),
        scoring_enabled_(scoring_enabled),
        segment_infos_(std::move(segment_infos)) {}

  [[nodiscard]] const Term& term() const { return term_; }
  [[nodiscard]] IndexRecordOption index_record_option() const { return record_option_; }
  [[nodiscard]] bool scoring_enabled() const { return scoring_enabled_; }

  // The term's scorer over the segment, on its first document; an empty one when the
  // segment lacks the term. Field norms are read only when scoring.
  [[nodiscard]] TermScorer specialized_scorer(const SegmentReader& reader, Score boost) const;

  [[nodiscard]] std::unique_ptr<Scorer> scorer(const SegmentReader& reader, Score boost) const override;
  // The BM25 explanation with the context line "Term=<term>".
  [[nodiscard]] Explanation explain(const SegmentReader& reader, DocId doc) const override;
  // Without deletes, the term's document frequency: the postings are not read.
  [[nodiscard]] uint32_t count(const SegmentReader& reader) const override;
  void for_each(const SegmentReader& reader, const DocCallback& callback) const override;
  void for_each_no_score(const SegmentReader& reader, const DocBatchCallback& callback) const override;
  // Skips whole blocks whose maximum score is below the threshold without decoding them.
  void for_each_pruning(Score threshold, const SegmentReader& reader, const PruningCallback& callback) const override;

 private:
  [[nodiscard]] std::optional<TermInfo> term_info(const SegmentReader& reader) const;

  Term term_;
  IndexRecordOption record_option_;
  Bm25Weight bm25_;
  bool scoring_enabled_;
  std::vector<SegmentTermInfo> segment_infos_;
};

}  // namespace kerrix
