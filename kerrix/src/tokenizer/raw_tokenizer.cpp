/*
 * Makes the whole text one token: stream() fills it beforehand, and advance() reports it at most
 * once.
 */
#include "kerrix/tokenizer/raw_tokenizer.h"

namespace kerrix {

bool RawTokenStream::advance() {
  const bool had_token = has_token_;
  has_token_ = false;
  return had_token;
}

RawTokenizer::Stream RawTokenizer::stream(std::string_view text) {
  token_.reset();
  token_.offset_to = text.size();
  token_.position = 0;
  token_.text.assign(text);
  return Stream(token_);
}

}  // namespace kerrix
