// Truncation of encoded sequences (before the special tokens are added) and padding of
// finished encodings.
#pragma once

#include <vector>

#include "corvane/tokenizer.h"
#include "post_processor.h"

namespace corvane::tokenization {

// Cuts one sequence or a pair so that, with `reserved` special tokens added later, it holds
// at most `params.max_length` tokens. Throws corvane::Error when the strategy cannot.
void truncate(std::vector<TokenIds>& sequences, const TruncationParams& params, std::size_t reserved);

// Pads every encoding to the target length the parameters give for this batch.
void pad(std::vector<Encoding>& batch, const PaddingParams& params);

}  // namespace corvane::tokenization
