// A weight whose scorer yields a fixed list of (doc, score) pairs, for driving collectors
// and the weight defaults with chosen scores.
#pragma once

#include <utility>
#include <vector>

#include "kerrix/query/query.h"

namespace kerrix::testing {

struct ScoredDoc {
  DocId doc;
  Score score;
};

class ScoredDocsScorer final : public Scorer {
 public:
  explicit ScoredDocsScorer(std::vector<ScoredDoc> docs) : docs_(std::move(docs)) {}
  DocId advance() override {
    if (position_ < docs_.size()) ++position_;
    return doc();
  }
  [[nodiscard]] DocId doc() const override { return position_ < docs_.size() ? docs_[position_].doc : TERMINATED; }
  [[nodiscard]] uint32_t size_hint() const override { return static_cast<uint32_t>(docs_.size()); }
  [[nodiscard]] Score score() override { return docs_.at(position_).score; }

 private:
  std::vector<ScoredDoc> docs_;
  size_t position_ = 0;
};

class ScoredDocsWeight final : public Weight {
 public:
  // `docs` in increasing doc order.
  explicit ScoredDocsWeight(std::vector<ScoredDoc> docs) : docs_(std::move(docs)) {}
  [[nodiscard]] std::unique_ptr<Scorer> scorer(const SegmentReader& /*reader*/, Score boost) const override {
    std::vector<ScoredDoc> boosted = docs_;
    for (ScoredDoc& entry : boosted) entry.score *= boost;
    return std::make_unique<ScoredDocsScorer>(std::move(boosted));
  }
  [[nodiscard]] Explanation explain(const SegmentReader& /*reader*/, DocId doc) const override {
    throw does_not_match(doc);
  }

 private:
  std::vector<ScoredDoc> docs_;
};

}  // namespace kerrix::testing
