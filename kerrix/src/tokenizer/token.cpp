/*
 * Resets a token; the largest position wraps to 0 on the first increment.
 */
#include "kerrix/tokenizer/token.h"

namespace kerrix {

void Token::reset() {
  offset_from = 0;
  offset_to = 0;
  position = std::numeric_limits<std::size_t>::max();
  text.clear();
  position_length = 1;
}

}  // namespace kerrix
