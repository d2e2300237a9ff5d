/*
 * Turns an encoded facet into its root and then its successively longer prefixes, cut at the zero
 * bytes, all in one token whose position stays 0.
 */
#include "kerrix/tokenizer/facet_tokenizer.h"

namespace kerrix {

bool FacetTokenStream::advance() {
  switch (state_) {
    case State::RootNotEmitted: state_ = text_.empty() ? State::Terminated : State::UpToPosition; return true;
    case State::UpToPosition: {
      const std::size_t separator = text_.find('\0', cursor_ + 1);
      const std::size_t end = separator == std::string_view::npos ? text_.size() : separator;
      // The text grows from token to token: "a\0b" gives "", then "a", then "a\0b", the separator
      // being copied at the start of the next part.
      token_->text.append(text_.substr(cursor_, end - cursor_));
      if (separator == std::string_view::npos) {
        state_ = State::Terminated;
      } else {
        cursor_ = separator;
      }
      return true;
    }
    case State::Terminated: return false;
  }
  return false;
}

FacetTokenizer::Stream FacetTokenizer::stream(std::string_view encoded_facet) {
  token_.reset();
  token_.position = 0;
  return Stream(encoded_facet, token_);
}

}  // namespace kerrix
