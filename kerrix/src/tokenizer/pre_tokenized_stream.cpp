/*
 * Replays a stored list of tokens through a cursor that advance() moves and token() checks before
 * it reads.
 */
#include "kerrix/tokenizer/pre_tokenized_stream.h"

#include <utility>

#include "kerrix_common/fatal.h"

namespace kerrix {

using kerrix_common::fatal;

bool PreTokenizedStream::advance() {
  // The index stops at the token count, so further calls keep returning false.
  if (index_ < static_cast<std::ptrdiff_t>(tokenized_.tokens.size())) ++index_;
  return index_ < static_cast<std::ptrdiff_t>(tokenized_.tokens.size());
}

const Token& PreTokenizedStream::token() const {
  if (index_ < 0) fatal("TokenStream not initialized. You should call advance() at least once.");
  if (index_ >= static_cast<std::ptrdiff_t>(tokenized_.tokens.size())) fatal("TokenStream exhausted.");
  return tokenized_.tokens[static_cast<std::size_t>(index_)];
}

Token& PreTokenizedStream::token_mut() {
  // The cast reuses the checks of token().
  return const_cast<Token&>(std::as_const(*this).token());
}

}  // namespace kerrix
