// Top-k search over an OR of term queries of one segment that scores a document only when
// the block maxima of the terms that may hold it add up to more than the threshold.
//
//   block_wand(std::move(term_scorers), threshold, [&](DocId doc, Score score) {
//     return top_k.push(doc, score);   // the new threshold
//   });
//
// Reports, in doc order and once each, every document whose full score is strictly above
// the threshold in force when it is reached. One segment, one thread.
#pragma once

#include <vector>

#include "kerrix/query/term_query/term_scorer.h"

namespace kerrix {

// A term scorer of the working list with its bound over the whole list.
struct BlockWandEntry {
  TermScorer* scorer;
  Score max_score;
};

// Restores the order by doc after entry i moved forward.
void reorder_after_move(std::vector<BlockWandEntry>& entries, size_t i);

// Throws DataCorruption after the walk when a term's postings turned out damaged.
void block_wand(std::vector<TermScorer> scorers, Score threshold, const PruningCallback& callback);

}  // namespace kerrix
