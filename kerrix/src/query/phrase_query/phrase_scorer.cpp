/*
 * Walks the documents that contain all the terms of a phrase and keeps those where the positions
 * fit. Term positions are first shifted so that an exact phrase shows the same number in every
 * list, which turns phrase matching into intersecting sorted lists. For each candidate document,
 * phrase_match() folds the terms one by one into a left list and treats the last term apart, as
 * there only a count or a yes is needed. With a slop, each left position also carries the slop
 * used so far. Position buffers are members that are reused from one document to the next.
 */
#include "kerrix/query/phrase_query/phrase_scorer.h"

#include <algorithm>

#include "kerrix/kerrix_error.h"

namespace kerrix {

namespace {

constexpr size_t kInitialPositions = 100;

// Compares before subtracting, because the difference of unsigned values would wrap.
uint32_t distance(uint32_t a, uint32_t b) { return a > b ? a - b : b - a; }

// Gives a term the shift extra_offset + largest - offset, which cannot go below zero. Offsets 0, 1
// and 3 get shifts 3, 2 and 0, so a phrase found at 5, 6 and 8 shows as 8 in all three lists.
std::vector<OffsetPostings> shifted(std::vector<std::pair<uint32_t, SegmentPostings>> term_postings,
                                    uint32_t extra_offset) {
  uint32_t largest = 0;
  for (const auto& [offset, postings] : term_postings) largest = std::max(largest, offset);
  std::vector<OffsetPostings> shifted;
  shifted.reserve(term_postings.size());
  for (auto& [offset, postings] : term_postings) {
    shifted.emplace_back(std::move(postings), extra_offset + largest - offset);
  }
  return shifted;
}

}  // namespace

void OffsetPostings::positions(std::vector<uint32_t>& out) { postings_.positions_with_offset(offset_, out); }

// Walks both lists once and therefore needs them in ascending order. For {2, 5, 9} and {5, 9, 12}
// it returns 2.
uint32_t count_common(const std::vector<uint32_t>& left, const std::vector<uint32_t>& right) {
  uint32_t count = 0;
  for (size_t i = 0, j = 0; i < left.size() && j < right.size();) {
    if (left[i] == right[j]) {
      ++count;
      ++i;
      ++j;
    } else if (left[i] < right[j]) {
      ++i;
    } else {
      ++j;
    }
  }
  return count;
}

// Intersects in place under the same ordering rule as count_common(). The write index never
// overtakes the read index i, so no unread value is overwritten.
void keep_common(std::vector<uint32_t>& left, const std::vector<uint32_t>& right) {
  size_t kept = 0;
  for (size_t i = 0, j = 0; i < left.size() && j < right.size();) {
    if (left[i] == right[j]) {
      left[kept++] = left[i];
      ++i;
      ++j;
    } else if (left[i] < right[j]) {
      ++i;
    } else {
      ++j;
    }
  }
  left.resize(kept);
}

// Ends on the first matching document or on TERMINATED. The term count is read from the finished
// intersection, so intersection_ has to be declared before num_terms_ in the class.
PhraseScorer::PhraseScorer(std::vector<std::pair<uint32_t, SegmentPostings>> term_postings,
                           std::optional<Bm25Weight> bm25, FieldNormReader fieldnorms, uint32_t slop,
                           uint32_t extra_offset)
    : intersection_(Intersection<OffsetPostings>::build(shifted(std::move(term_postings), extra_offset))),
      num_terms_(2 + intersection_.others().size()),
      bm25_(std::move(bm25)),
      fieldnorms_(std::move(fieldnorms)),
      slop_(slop) {
  for (auto* list : {&left_positions_, &right_positions_, &left_slops_, &merged_positions_, &merged_slops_}) {
    list->reserve(kInitialPositions);
  }
  if (doc() == TERMINATED) {
    ended();
  } else if (!phrase_match()) {
    advance();
  }
}

// Numbers the terms as the intersection holds them: left, right, then the others. Nothing has to
// map k back to a phrase offset, as the shift already sits in each entry.
OffsetPostings& PhraseScorer::term(size_t k) {
  if (k == 0) return intersection_.left();
  if (k == 1) return intersection_.right();
  return intersection_.others()[k - 2];
}

void check_postings_intact(const SegmentPostings& postings) {
  if (postings.corrupted()) {
    throw KerrixError::data_corruption(
        DataCorruption::comment_only("the postings of a phrase term disagree with what they announce"));
  }
}

// The check follows the read, since damage may show only while the positions are being decoded.
void PhraseScorer::read_positions(size_t k, std::vector<uint32_t>& out) {
  OffsetPostings& postings = term(k);
  postings.positions(out);
  check_postings_intact(postings.postings());
}

// A damaged list can look like one that simply ended, so all the terms are checked before the end
// is reported.
DocId PhraseScorer::ended() {
  for (size_t k = 0; k < num_terms_; ++k) check_postings_intact(term(k).postings());
  return TERMINATED;
}

DocId PhraseScorer::advance() {
  for (;;) {
    const DocId candidate = intersection_.advance();
    if (candidate == TERMINATED) return ended();
    if (phrase_match()) return candidate;
  }
}

DocId PhraseScorer::seek(DocId target) {
  const DocId candidate = intersection_.seek(target);
  if (candidate == TERMINATED) return ended();
  if (phrase_match()) return candidate;
  return advance();
}

// Relies on the phrase count that phrase_match() stored for the current document.
Score PhraseScorer::score() {
  if (!bm25_) return 1.0f;
  return bm25_->score(fieldnorms_.fieldnorm_id(doc()), phrase_count_);
}

// Valid only after a successful match with slop 0. At that point the left list holds the
// intersection of all terms but the last, and the last term was merely counted, so one more
// intersection yields the full phrase positions. The returned buffer is overwritten by the next
// match.
std::vector<uint32_t>& PhraseScorer::take_exact_phrase_positions() {
  keep_common(left_positions_, right_positions_);
  return left_positions_;
}

bool PhraseScorer::phrase_match() {
  read_positions(0, left_positions_);
  // An empty slop list stands for zero slop at each position, which is right for the first term.
  if (slop_ > 0) left_slops_.clear();
  // Covers the terms between the first and the last; with two terms it does not run at all.
  for (size_t k = 1; k + 1 < num_terms_; ++k) {
    read_positions(k, right_positions_);
    if (slop_ == 0) {
      keep_common(left_positions_, right_positions_);
    } else {
      slop_merge(MergeMode::Update);
    }
    if (left_positions_.empty()) {
      // Resets the count, which would otherwise still be that of an earlier document.
      if (bm25_) phrase_count_ = 0;
      return false;
    }
  }
  read_positions(num_terms_ - 1, right_positions_);
  // Without scoring one occurrence is enough, and phrase_count_ is left untouched.
  if (!bm25_) {
    if (slop_ == 0) return count_common(left_positions_, right_positions_) > 0;
    return slop_merge(MergeMode::Exists) > 0;
  }
  if (slop_ == 0) {
    phrase_count_ = count_common(left_positions_, right_positions_);
  } else if (num_terms_ == 2) {
    phrase_count_ = two_term_slop_count();
  } else {
    phrase_count_ = slop_merge(MergeMode::Count);
  }
  return phrase_count_ > 0;
}

uint32_t PhraseScorer::two_term_slop_count() const {
  const std::vector<uint32_t>& left = left_positions_;
  const std::vector<uint32_t>& right = right_positions_;
  uint32_t count = 0;
  for (size_t i = 0, j = 0; i < left.size() && j < right.size();) {
    const uint32_t l = left[i];
    const uint32_t r = right[j];
    if (l >= r && l - r > slop_) {
      ++j;
    } else if (l < r && r - l > slop_) {
      ++i;
    } else {
      // Left positions up to the matched right one are skipped, so that they do not count again
      // with the next right position. With slop 2, left {3, 4} and right {4, 5} give 1: 3 pairs
      // with 4, and the left 4 is passed over.
      ++count;
      ++j;
      ++i;
      while (i < left.size() && left[i] <= r) ++i;
    }
  }
  return count;
}

// Repeating the last position lowers its slop if the new one is smaller and adds no entry. The two
// lists grow together, so an index means the same entry in both.
void PhraseScorer::put(uint32_t position, uint32_t slop) {
  if (!merged_positions_.empty() && merged_positions_.back() == position) {
    merged_slops_.back() = std::min(merged_slops_.back(), slop);
  } else {
    merged_positions_.push_back(position);
    merged_slops_.push_back(slop);
  }
}

// Each left position carries the slop its partial phrase has used so far; a right position
// within the remaining slop extends it. Update mode keeps the extended partial phrases
// (both ends of each match and the left-side positions between them) as the new left list.
uint32_t PhraseScorer::slop_merge(MergeMode mode) {
  std::vector<uint32_t>& left = left_positions_;
  const std::vector<uint32_t>& right = right_positions_;
  const bool update = mode == MergeMode::Update;
  const auto slop_at = [&](size_t i) { return i < left_slops_.size() ? left_slops_[i] : 0; };
  // Beyond the early result, this guarantees that the back() calls further down have an element to
  // return.
  if (left.empty() || right.empty()) {
    if (update) {
      left.clear();
      left_slops_.clear();
    }
    return 0;
  }
  merged_positions_.clear();
  merged_slops_.clear();
  uint32_t count = 0;
  size_t i = 0;
  size_t j = 0;
  while (i < left.size() && j < right.size()) {
    const uint32_t l = left[i];
    const uint32_t r = right[j];
    const uint32_t accumulated = slop_at(i);
    // The slop already used counts against the limit. With slop_ 2, a left position 10 that has
    // used 1 accepts a right 11 (1 + 1) but not 12 (2 + 1).
    const uint32_t d = distance(l, r) + accumulated;
    if (d > slop_) {
      if (l >= r) {
        ++j;
      } else {
        ++i;
      }
      continue;
    }
    if (mode == MergeMode::Exists) return 1;
    if (update) {
      const uint32_t high = std::max(l, r);
      // The lower end of a match can lie in either list, so the positions up to the higher end are
      // taken from whichever list holds it.
      const std::vector<uint32_t>& low_side = l < r ? left : right;
      const size_t low_index = l < r ? i : j;
      put(std::min(l, r), d);
      uint32_t last = d;
      for (size_t k = low_index + 1; k < low_side.size() && low_side[k] <= high; ++k) {
        last = distance(high, low_side[k]) + accumulated;
        put(low_side[k], last);
      }
      put(high, last);
    }
    ++count;
    ++i;
    ++j;
  }
  if (!update) return count;
  // The loop stops when one list runs out, yet leftover positions of the other may still lie
  // within the slop of its last element. With slop_ 1, left {10} and right {10, 11}, the loop
  // pairs the tens, and 11 is then kept with slop 1.
  if (i < left.size()) {
    for (size_t k = i; k < left.size(); ++k) {
      const uint32_t d = distance(left[k], right.back()) + slop_at(k);
      if (d <= slop_) put(left[k], d);
    }
  } else if (j < right.size()) {
    const uint32_t last_slop = left_slops_.empty() ? 0 : left_slops_.back();
    for (size_t k = j; k < right.size(); ++k) {
      const uint32_t d = distance(right[k], left.back()) + last_slop;
      if (d <= slop_) put(right[k], d);
    }
  }
  // Swapping makes the merged lists the new left side without copying and keeps the old buffers
  // for the next merge.
  left.swap(merged_positions_);
  left_slops_.swap(merged_slops_);
  merged_positions_.clear();
  merged_slops_.clear();
  return count;
}

}  // namespace kerrix
