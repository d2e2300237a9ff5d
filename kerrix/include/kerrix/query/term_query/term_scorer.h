// The documents of one term in one segment, scored with BM25. Disjunctions, conjunctions
// and block-max WAND hold term scorers by value and call them directly.
//
//   TermScorer scorer = weight.specialized_scorer(segment_reader, 1.0f);
//   for (DocId d = scorer.doc(); d != TERMINATED; d = scorer.advance()) use(d, scorer.score());
//   if (scorer.block_max_score() <= threshold) scorer.shallow_seek(scorer.last_doc_in_block() + 1);
//
// One segment, one thread.
#pragma once

#include <cstdint>

#include "kerrix/fieldnorm/fieldnorm_reader.h"
#include "kerrix/postings/segment_postings.h"
#include "kerrix/query/bm25.h"
#include "kerrix/query/query.h"

namespace kerrix {

class TermScorer final : public Scorer {
 public:
  TermScorer(SegmentPostings postings, FieldNormReader fieldnorm_reader, Bm25Weight bm25)
      : postings_(std::move(postings)), fieldnorm_reader_(std::move(fieldnorm_reader)), bm25_(std::move(bm25)) {}

  DocId advance() override { return postings_.advance(); }
  DocId seek(DocId target) override { return postings_.seek(target); }
  [[nodiscard]] DocId doc() const override { return postings_.doc(); }
  // The term's document frequency, deleted documents included.
  [[nodiscard]] uint32_t size_hint() const override { return postings_.size_hint(); }
  [[nodiscard]] Score score() override { return bm25_.score(fieldnorm_id(), term_freq()); }

  // 1 when the postings were opened without frequencies.
  [[nodiscard]] uint32_t term_freq() const { return postings_.term_freq(); }
  [[nodiscard]] uint8_t fieldnorm_id() const { return fieldnorm_reader_.fieldnorm_id(doc()); }
  [[nodiscard]] Explanation explain() const { return bm25_.explain(fieldnorm_id(), term_freq()); }

  // An upper bound of the score of every document of the block the skip reader names.
  [[nodiscard]] Score block_max_score() {
    return postings_.block_postings().block_max_score(fieldnorm_reader_, bm25_);
  }
  // TERMINATED for the last, partial block.
  [[nodiscard]] DocId last_doc_in_block() const { return postings_.block_postings().skip_reader().last_doc_in_block(); }
  // Moves the skip reader to the block that may hold `target`, decoding nothing.
  void shallow_seek(DocId target) { postings_.block_postings().shallow_seek(target); }
  // The bound over every document of the term.
  [[nodiscard]] Score max_score() const { return bm25_.max_score(); }

  [[nodiscard]] const SegmentPostings& postings() const { return postings_; }
  // Whether the blocks' term frequencies are decoded (what block-max WAND needs).
  [[nodiscard]] bool reads_freqs() const {
    return postings_.block_postings().freq_reading_option() == FreqReadingOption::ReadFreq;
  }

 private:
  SegmentPostings postings_;
  FieldNormReader fieldnorm_reader_;
  Bm25Weight bm25_;
};

// Throws DataCorruption when the scorer's postings turned out damaged while it read them,
// so that a search never passes a cut-short list off as complete.
void check_postings_intact(const TermScorer& scorer);

}  // namespace kerrix
