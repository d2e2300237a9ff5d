// Post-processors: add the special tokens around the encoded sequences and set their type
// ids. Built from the "post_processor" section of a tokenizer description.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <vector>

namespace corvane::tokenization {

struct TokenIds {
  std::vector<uint32_t> ids;
  std::vector<uint32_t> type_ids;
};

class PostProcessor {
 public:
  virtual ~PostProcessor() = default;
  // Number of special tokens `process` adds to one sequence or a pair.
  [[nodiscard]] virtual std::size_t added_tokens(bool is_pair) const = 0;
  // Takes the encoded sequences (one or two) and leaves them processed; a processor that
  // adds tokens merges them into one.
  virtual void process(std::vector<TokenIds>& sequences, bool add_special_tokens) const = 0;
};

// Throws corvane::Error naming the type when it is unknown or the fields are malformed.
[[nodiscard]] std::unique_ptr<PostProcessor> make_post_processor(const nlohmann::json& spec);

}  // namespace corvane::tokenization
