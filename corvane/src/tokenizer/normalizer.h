// Normalizers: rewrite a text before it is split. Built from the "normalizer" section of a
// tokenizer description.
#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace corvane::tokenization {

class Normalizer {
 public:
  virtual ~Normalizer() = default;
  virtual void normalize(std::string& text) const = 0;
};

// Builds the normalizer a JSON object describes (its "type" picks the kind). Throws
// corvane::Error naming the type when it is unknown or its fields are malformed.
[[nodiscard]] std::unique_ptr<Normalizer> make_normalizer(const nlohmann::json& spec);

}  // namespace corvane::tokenization
