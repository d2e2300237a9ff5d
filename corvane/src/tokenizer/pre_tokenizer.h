// Pre-tokenizers: split a normalized text into the words the model tokenizes. Built from
// the "pre_tokenizer" section of a tokenizer description.
#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "pattern.h"

namespace corvane::tokenization {

struct Piece {
  std::string text;
  bool at_start = false;  // begins at the first byte of the input text
};

class PreTokenizer {
 public:
  virtual ~PreTokenizer() = default;
  // Replaces every piece by the pieces it splits into; empty pieces are dropped.
  virtual void pre_tokenize(std::vector<Piece>& pieces) const = 0;
};

// Empties a per-thread scratch vector; drops its storage when a large input grew it, so
// that a thread does not keep the memory of its largest text.
template <typename T>
void reset_scratch(std::vector<T>& scratch) {
  if (scratch.capacity() > (std::size_t{1} << 16)) {
    scratch = std::vector<T>();
  } else {
    scratch.clear();
  }
}

// What a split does with the matched parts.
enum class SplitBehavior { Removed, Isolated, MergedWithPrevious, MergedWithNext, Contiguous };

[[nodiscard]] SplitBehavior parse_split_behavior(const nlohmann::json& value, const std::string& component);

// Cuts [0, size) at `matches` (sorted, non-overlapping); `invert` treats the gaps as the
// matches. Gives the non-empty parts that `behavior` keeps.
[[nodiscard]] std::vector<Span> split_spans(std::size_t size, const std::vector<Span>& matches, SplitBehavior behavior,
                                            bool invert = false);

// Builds the pre-tokenizer a JSON object describes. Throws corvane::Error naming the type
// when it is unknown or its fields are malformed.
[[nodiscard]] std::unique_ptr<PreTokenizer> make_pre_tokenizer(const nlohmann::json& spec);

}  // namespace corvane::tokenization
