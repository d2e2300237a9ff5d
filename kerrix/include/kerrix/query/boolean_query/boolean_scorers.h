// The two scorers that join the parts of a boolean query: Must with Should, and a positive
// part without the MustNot documents.
//
//   MustShouldScorer<SummingAccumulator> joined(std::move(must), std::move(should));
//   ExclusionScorer kept(std::move(positive), std::move(excluded));
//
// One segment, one thread.
#pragma once

#include <memory>
#include <optional>

#include "kerrix/query/query.h"
#include "kerrix/query/union.h"

namespace kerrix {

// The must scorer's documents; the should scorer adds its score where it matches too (it
// is sought forward only when a score is asked). The unit kind scores 1.0 and reads no
// score.
template <ScoreAccumulator TAccumulator>
class MustShouldScorer final : public Scorer {
 public:
  MustShouldScorer(std::unique_ptr<Scorer> must, std::unique_ptr<Scorer> should)
      : must_(std::move(must)), should_(std::move(should)) {}

  DocId advance() override {
    score_cache_.reset();
    return must_->advance();
  }
  DocId seek(DocId target) override {
    score_cache_.reset();
    return must_->seek(target);
  }
  [[nodiscard]] DocId doc() const override { return must_->doc(); }
  [[nodiscard]] uint32_t size_hint() const override { return must_->size_hint(); }
  // (0.0 + must + should) for the summing kind.
  [[nodiscard]] Score score() override {
    if (score_cache_) return *score_cache_;
    const DocId doc = must_->doc();
    if (should_->doc() <= doc) should_->seek(doc);
    TAccumulator accumulator{};
    accumulator.accumulate(*must_);
    if (should_->doc() == doc) accumulator.accumulate(*should_);
    score_cache_ = accumulator.combined_score();
    return *score_cache_;
  }

 private:
  std::unique_ptr<Scorer> must_;
  std::unique_ptr<Scorer> should_;
  std::optional<Score> score_cache_;
};

// The positive scorer's documents that the exclusion does not hold, with the positive
// scores; stands on the first of them when built. The exclusion's scores are never read.
class ExclusionScorer final : public Scorer {
 public:
  ExclusionScorer(std::unique_ptr<Scorer> positive, std::unique_ptr<Scorer> exclusion)
      : positive_(std::move(positive)), exclusion_(std::move(exclusion)) {
    skip_excluded(positive_->doc());
  }

  DocId advance() override { return skip_excluded(positive_->advance()); }
  DocId seek(DocId target) override { return skip_excluded(positive_->seek(target)); }
  [[nodiscard]] DocId doc() const override { return positive_->doc(); }
  [[nodiscard]] uint32_t size_hint() const override { return positive_->size_hint(); }
  [[nodiscard]] Score score() override { return positive_->score(); }

 private:
  // An exclusion already beyond the doc is not moved.
  bool is_excluded(DocId doc) { return exclusion_->doc() <= doc && exclusion_->seek(doc) == doc; }
  DocId skip_excluded(DocId doc) {
    while (doc != TERMINATED && is_excluded(doc)) doc = positive_->advance();
    return doc;
  }

  std::unique_ptr<Scorer> positive_;
  std::unique_ptr<Scorer> exclusion_;
};

}  // namespace kerrix
