/*
 * Fits encoded sequences into a token budget, then brings finished encodings to a common length.
 * Truncation first works out how many tokens each sequence may keep and only then cuts, so a
 * strategy that cannot succeed throws with both sequences still whole. Padding picks one target
 * for the batch and grows the shorter encodings to it. Both change the caller's vectors in place
 * and keep the parallel arrays of an entry in step.
 */
#include "truncation.h"

#include <algorithm>

#include "corvane/error.h"

namespace corvane::tokenization {
namespace {

// Direction::Right drops tokens from the end, otherwise from the front. Both arrays lose the same
// positions, so type_ids must be as long as ids.
void cut(TokenIds& sequence, std::size_t length, Direction direction) {
  if (sequence.ids.size() <= length) return;
  if (direction == Direction::Right) {
    sequence.ids.resize(length);
    sequence.type_ids.resize(length);
  } else {
    const auto drop = static_cast<std::ptrdiff_t>(sequence.ids.size() - length);
    sequence.ids.erase(sequence.ids.begin(), sequence.ids.begin() + drop);
    sequence.type_ids.erase(sequence.type_ids.begin(), sequence.type_ids.begin() + drop);
  }
}

}  // namespace

void truncate(std::vector<TokenIds>& sequences, const TruncationParams& params, std::size_t reserved) {
  // The sizes are unsigned: without this test, a reserve above max_length would wrap to a huge
  // budget instead of 0.
  const std::size_t max_length = params.max_length > reserved ? params.max_length - reserved : 0;
  if (sequences.size() == 1) {
    cut(sequences[0], max_length, params.direction);
    return;
  }
  // From here both entries are read, so the caller must pass one or two sequences.
  std::size_t first = sequences[0].ids.size();
  std::size_t second = sequences[1].ids.size();
  if (first + second <= max_length) return;
  switch (params.strategy) {
    case TruncationStrategy::LongestFirst: {
      // Tokens go from the longer sequence first; two long ones keep half each, the
      // second one the odd token.
      const bool swap = first > second;
      std::size_t shorter = swap ? second : first;
      // With a budget of 10, lengths 3 and 20 become 3 and 7. Lengths 8 and 20 give 8 + 8, which
      // is still too much, so the split below makes them 5 and 5. With a budget of 11 the odd
      // token goes to the longer sequence, or to the second on a tie.
      std::size_t longer = shorter > max_length ? shorter : std::max(shorter, max_length - shorter);
      if (shorter + longer > max_length) {
        shorter = max_length / 2;
        longer = shorter + max_length % 2;
      }
      first = swap ? longer : shorter;
      second = swap ? shorter : longer;
      break;
    }
    case TruncationStrategy::OnlyFirst:
    case TruncationStrategy::OnlySecond: {
      const std::size_t excess = first + second - max_length;
      std::size_t& target = params.strategy == TruncationStrategy::OnlyFirst ? first : second;
      // The target must keep at least one token, so an excess equal to its length also throws.
      if (target <= excess) {
        throw Error("Truncation error: Sequence to truncate too short to respect the provided max_length",
                    ErrorKind::InvalidData);
      }
      target -= excess;
      break;
    }
  }
  cut(sequences[0], first, params.direction);
  cut(sequences[1], second, params.direction);
}

void pad(std::vector<Encoding>& batch, const PaddingParams& params) {
  std::size_t target = params.fixed_length;
  if (params.strategy == PaddingStrategy::BatchLongest) {
    target = 0;
    for (const auto& encoding : batch) target = std::max(target, encoding.size());
  }
  // Rounds up: 13 with a multiple of 8 gains 8 - 5 = 3 and becomes 16.
  if (params.pad_to_multiple_of && *params.pad_to_multiple_of > 0 && target % *params.pad_to_multiple_of != 0) {
    target += *params.pad_to_multiple_of - target % *params.pad_to_multiple_of;
  }
  for (auto& encoding : batch) {
    // Padding never shortens: an encoding longer than a fixed target stays as it is.
    if (encoding.size() >= target) continue;
    const std::size_t missing = target - encoding.size();
    auto fill = [&](std::vector<uint32_t>& values, uint32_t value) {
      if (params.direction == Direction::Right) {
        values.insert(values.end(), missing, value);
      } else {
        values.insert(values.begin(), missing, value);
      }
    };
    fill(encoding.ids, params.pad_id);
    fill(encoding.type_ids, params.pad_type_id);
    fill(encoding.attention_mask, 0);
  }
}

}  // namespace corvane::tokenization
