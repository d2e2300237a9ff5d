// The queries that match every document (`AllQuery`, constant score = the boost) and
// nothing (`EmptyQuery`), with their weights and scorers.
//
//   uint64_t total = AllQuery().count(searcher);   // alive documents
//   EmptyQuery().count(searcher);                  // 0, no weight built
#pragma once

#include <memory>
#include <string>

#include "kerrix/query/query.h"

namespace kerrix {

// Both queries hold no fields, so matching state lives further down: a query builds a weight, and
// the weight makes a scorer for the segment reader and boost it is given. The scorer for every
// document needs no postings, just a cursor, a bound and one score. It is given no alive set, so
// deleted documents are among its ids until a caller filters them. The scorer for nothing has no
// state and is exhausted from the start.
class AllQuery final : public Query {
 public:
  [[nodiscard]] std::unique_ptr<Query> clone() const override { return std::make_unique<AllQuery>(); }
  [[nodiscard]] std::string debug_format() const override { return "AllQuery"; }
  [[nodiscard]] std::unique_ptr<Weight> weight(EnableScoring scoring) const override;
};

class AllWeight final : public Weight {
 public:
  [[nodiscard]] std::unique_ptr<Scorer> scorer(const SegmentReader& reader, Score boost) const override;
  // "AllQuery" with value 1.0 for a doc below max_doc.
  [[nodiscard]] Explanation explain(const SegmentReader& reader, DocId doc) const override;
};

// Every doc id from 0 to max_doc - 1, each scoring `score`.
class AllScorer final : public Scorer {
 public:
  // With max_doc 0 there is no doc 0 to stand on, so the scorer starts at TERMINATED; with max_doc
  // 3 it stands on doc 0 before the first advance.
  AllScorer(uint32_t max_doc, Score score) : doc_(max_doc == 0 ? TERMINATED : 0), max_doc_(max_doc), score_(score) {}

  DocId advance() override;
  size_t fill_buffer(std::span<DocId, DOC_BUFFER_LEN> buffer) override;
  [[nodiscard]] DocId doc() const override { return doc_; }
  // Stays at max_doc however far the cursor has moved, so it is not the number of documents left.
  [[nodiscard]] uint32_t size_hint() const override { return max_doc_; }
  uint32_t count_including_deleted() override;
  [[nodiscard]] Score score() override { return score_; }

 private:
  DocId doc_;
  uint32_t max_doc_;
  Score score_;
};

class EmptyQuery final : public Query {
 public:
  [[nodiscard]] std::unique_ptr<Query> clone() const override { return std::make_unique<EmptyQuery>(); }
  [[nodiscard]] std::string debug_format() const override { return "EmptyQuery"; }
  [[nodiscard]] std::unique_ptr<Weight> weight(EnableScoring scoring) const override;
  [[nodiscard]] uint64_t count(const Searcher& /*searcher*/) const override { return 0; }
};

class EmptyWeight final : public Weight {
 public:
  [[nodiscard]] std::unique_ptr<Scorer> scorer(const SegmentReader& reader, Score boost) const override;
  [[nodiscard]] Explanation explain(const SegmentReader& reader, DocId doc) const override;
};

// A loop that runs until doc() is TERMINATED never enters its body, and seek gives TERMINATED even
// for target 0.
class EmptyScorer final : public Scorer {
 public:
  DocId advance() override { return TERMINATED; }
  DocId seek(DocId /*target*/) override { return TERMINATED; }
  size_t fill_buffer(std::span<DocId, DOC_BUFFER_LEN> /*buffer*/) override { return 0; }
  [[nodiscard]] DocId doc() const override { return TERMINATED; }
  [[nodiscard]] uint32_t size_hint() const override { return 0; }
  uint32_t count(const AliveBitSet& /*alive*/) override { return 0; }
  uint32_t count_including_deleted() override { return 0; }
  // No document is ever current here, so this value belongs to no match.
  [[nodiscard]] Score score() override { return 0.0f; }
};

}  // namespace kerrix
