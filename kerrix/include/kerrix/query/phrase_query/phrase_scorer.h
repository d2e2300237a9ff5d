// The scorer of a phrase in one segment: the intersection of the terms' postings (led by
// the rarest term) finds documents holding every term, whose positions are then tested for
// the phrase, exactly (slop 0) or with the terms at most `slop` positions out of place in
// total. Scored with BM25 using the number of phrase occurrences as the term frequency.
//
//   PhraseScorer scorer({{0, postings_a}, {1, postings_b}}, bm25, fieldnorms, 0, 0);
//   for (DocId d = scorer.doc(); d != TERMINATED; d = scorer.advance()) use(d, scorer.phrase_count());
//
// Postings whose bytes disagree with what they announce end the search with KerrixError
// DataCorruption. One segment, one thread.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "kerrix/fieldnorm/fieldnorm_reader.h"
#include "kerrix/postings/segment_postings.h"
#include "kerrix/query/bm25.h"
#include "kerrix/query/intersection.h"

namespace kerrix {

// A term's postings whose positions are all shifted by `offset`.
class OffsetPostings final : public DocSet {
 public:
  OffsetPostings(SegmentPostings postings, uint32_t offset) : postings_(std::move(postings)), offset_(offset) {}

  DocId advance() override { return postings_.advance(); }
  DocId seek(DocId target) override { return postings_.seek(target); }
  [[nodiscard]] DocId doc() const override { return postings_.doc(); }
  [[nodiscard]] uint32_t size_hint() const override { return postings_.size_hint(); }
  // The current document's positions plus the offset (replacing `out`'s content).
  void positions(std::vector<uint32_t>& out);
  [[nodiscard]] const SegmentPostings& postings() const { return postings_; }

 private:
  SegmentPostings postings_;
  uint32_t offset_;
};

class PhraseScorer final : public Scorer {
 public:
  // `term_postings`: (phrase offset, postings with positions) of two or more terms. Each
  // term's positions are shifted by `extra_offset` + (largest offset - its offset), so that
  // an exact occurrence shows all terms at one adjusted position. Stands on the first match.
  PhraseScorer(std::vector<std::pair<uint32_t, SegmentPostings>> term_postings, std::optional<Bm25Weight> bm25,
               FieldNormReader fieldnorms, uint32_t slop, uint32_t extra_offset);

  DocId advance() override;
  DocId seek(DocId target) override;
  [[nodiscard]] DocId doc() const override { return intersection_.doc(); }
  [[nodiscard]] uint32_t size_hint() const override { return intersection_.size_hint(); }
  // BM25 of the phrase count; 1.0 without scoring.
  [[nodiscard]] Score score() override;

  // Occurrences of the phrase in the current document (counted only when scoring).
  [[nodiscard]] uint32_t phrase_count() const { return phrase_count_; }
  // The adjusted positions of the exact phrase's occurrences in the current document
  // (slop 0); narrows the scorer's own lists, so the document is not tested again after.
  [[nodiscard]] std::vector<uint32_t>& take_exact_phrase_positions();

 private:
  enum class MergeMode { Update, Count, Exists };
  bool phrase_match();
  // TERMINATED, after checking that no term's postings ended on damage.
  DocId ended();
  [[nodiscard]] OffsetPostings& term(size_t k);
  // Fills `out` with term k's adjusted positions.
  void read_positions(size_t k, std::vector<uint32_t>& out);
  // Matches `left_positions_` (with their accumulated slops) against `right_positions_`.
  uint32_t slop_merge(MergeMode mode);
  [[nodiscard]] uint32_t two_term_slop_count() const;
  void put(uint32_t position, uint32_t slop);

  Intersection<OffsetPostings> intersection_;
  size_t num_terms_;
  std::vector<uint32_t> left_positions_;
  std::vector<uint32_t> right_positions_;
  std::vector<uint32_t> left_slops_;
  std::vector<uint32_t> merged_positions_;
  std::vector<uint32_t> merged_slops_;
  uint32_t phrase_count_ = 0;
  std::optional<Bm25Weight> bm25_;
  FieldNormReader fieldnorms_;
  uint32_t slop_;
};

// Throws KerrixError DataCorruption when the postings' bytes disagreed with what they
// announced (the postings then end early or lack positions).
void check_postings_intact(const SegmentPostings& postings);
// The number of values common to two increasing lists.
[[nodiscard]] uint32_t count_common(const std::vector<uint32_t>& left, const std::vector<uint32_t>& right);
// Keeps in `left` only the values also in `right` (both increasing).
void keep_common(std::vector<uint32_t>& left, const std::vector<uint32_t>& right);

}  // namespace kerrix
