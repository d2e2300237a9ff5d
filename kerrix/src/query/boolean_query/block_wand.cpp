/*
 * Finds the docs of a term disjunction that score above a threshold, skipping those whose upper
 * bounds do not pass it. walk keeps the entries sorted by current doc, picks a pivot from the
 * whole-list bounds, repeats the test with the tighter bounds of the current blocks, and scores
 * the pivot doc only if both pass. A doc above the threshold goes to the callback, whose return
 * value is the threshold from then on.
 */
#include "kerrix/query/boolean_query/block_wand.h"

#include <algorithm>
#include <optional>

namespace kerrix {

namespace {

void sort_by_doc(std::vector<BlockWandEntry>& entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const BlockWandEntry& a, const BlockWandEntry& b) {
    return a.scorer->doc() < b.scorer->doc();
  });
}

// The last entry takes the place of entry i.
void remove_entry(std::vector<BlockWandEntry>& entries, size_t i) {
  entries[i] = entries.back();
  entries.pop_back();
}

// The first position where the whole-list bounds add up to more than the threshold.
std::optional<size_t> find_pivot(const std::vector<BlockWandEntry>& entries, Score threshold) {
  Score sum = 0.0f;
  for (size_t i = 0; i < entries.size(); ++i) {
    sum += entries[i].max_score;
    if (sum > threshold) return i;
  }
  return std::nullopt;
}

void walk(std::vector<BlockWandEntry>& entries, Score threshold, const PruningCallback& callback) {
  if (entries.size() > 1) sort_by_doc(entries);
  while (!entries.empty()) {
    // Docs before the pivot's doc occur only in entries ahead of it, whose bounds together do not
    // pass the threshold. Bounds 1, 2, 3 with threshold 2.5 give position 1, as 1 + 2 = 3.
    const std::optional<size_t> pivot = find_pivot(entries, threshold);
    if (!pivot) return;
    const DocId doc = entries[*pivot].scorer->doc();
    if (doc == TERMINATED) return;
    size_t len = *pivot + 1;
    while (len < entries.size() && entries[len].scorer->doc() == doc) ++len;

    Score block_bound = 0.0f;
    for (size_t j = 0; j < len; ++j) {
      entries[j].scorer->shallow_seek(doc);
      block_bound += entries[j].scorer->block_max_score();
    }
    if (block_bound <= threshold) {
      // Move the term with the largest bound (the later one on a tie) past the nearest
      // block end, or to the next doc of a term after the pivot when that comes first.
      size_t moved = len - 1;
      Score best = entries[moved].max_score;
      for (size_t j = len - 1; j-- > 0;) {
        if (entries[j].max_score > best) {
          moved = j;
          best = entries[j].max_score;
        }
      }
      // The block bounds hold up to the nearest block end, unless another term joins earlier.
      // Block ends 200 and 350 with a later term at 180 give min(201, 180) = 180.
      DocId target = TERMINATED;
      for (size_t j = 0; j < len; ++j) target = std::min(target, entries[j].scorer->last_doc_in_block());
      if (target != TERMINATED) ++target;
      for (size_t j = len; j < entries.size(); ++j) target = std::min(target, entries[j].scorer->doc());
      entries[moved].scorer->seek(target);
      reorder_after_move(entries, moved);
      continue;
    }

    bool aligned = true;
    for (size_t j = *pivot; j-- > 0;) {
      if (entries[j].scorer->doc() < doc) entries[j].scorer->seek(doc);
      if (entries[j].scorer->doc() != doc) {
        // Removal puts the last entry, which has the highest doc, at j; the reorder then moves it
        // back into place.
        if (entries[j].scorer->doc() == TERMINATED) remove_entry(entries, j);
        reorder_after_move(entries, j);
        aligned = false;
        break;
      }
    }
    if (!aligned) continue;

    Score score = 0.0f;
    for (size_t j = 0; j < len; ++j) score += entries[j].scorer->score();
    if (score > threshold) threshold = callback(doc, score);

    // All len entries stand on doc here. Moving them can upset several places at once, hence the
    // full sort below.
    for (size_t j = 0; j < len; ++j) entries[j].scorer->advance();
    for (size_t i = 0; i < entries.size();) {
      if (entries[i].scorer->doc() == TERMINATED) {
        remove_entry(entries, i);
      } else {
        ++i;
      }
    }
    if (entries.size() > 1) sort_by_doc(entries);
  }
}

}  // namespace

void reorder_after_move(std::vector<BlockWandEntry>& entries, size_t i) {
  if (i >= entries.size()) return;
  const DocId doc = entries[i].scorer->doc();
  for (size_t k = i + 1; k < entries.size() && entries[k].scorer->doc() < doc; ++k) {
    std::swap(entries[k - 1], entries[k]);
  }
}

void block_wand(std::vector<TermScorer> scorers, Score threshold, const PruningCallback& callback) {
  // The entries point into scorers, so that vector must not be resized while walk runs.
  std::vector<BlockWandEntry> entries;
  entries.reserve(scorers.size());
  for (TermScorer& scorer : scorers) entries.push_back({&scorer, scorer.max_score()});
  walk(entries, threshold, callback);
  // Goes over scorers, not entries, because walk drops the entries of finished terms.
  for (const TermScorer& scorer : scorers) check_postings_intact(scorer);
}

}  // namespace kerrix
