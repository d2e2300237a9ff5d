// The "Precompiled" normalizer: a character map compiled from a sentencepiece model. The
// map is a little-endian byte blob: a 32-bit size of the trie in bytes, the trie (a
// double array of 32-bit units mapping byte sequences to offsets), then the replacement
// texts, each ended by a NUL byte. Normalizing replaces, from left to right, the longest
// prefix the trie knows by its replacement; characters it does not know are kept.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "normalizer.h"

namespace corvane::tokenization {

class PrecompiledMap {
 public:
  // Throws corvane::Error (InvalidData) when the blob is malformed.
  explicit PrecompiledMap(std::string_view blob);

  // The replacement of the longest key that is a prefix of `text`, with that key's length.
  struct Match {
    std::size_t length;
    std::string_view replacement;
  };
  [[nodiscard]] std::optional<Match> longest_prefix(std::string_view text) const;

  [[nodiscard]] std::string apply(std::string_view text) const;

 private:
  std::vector<uint32_t> units_;
  std::string replacements_;
};

[[nodiscard]] std::string decode_base64(std::string_view text);

// Normalizer from {"type": "Precompiled", "precompiled_charsmap": <base64 or null>}.
[[nodiscard]] std::unique_ptr<Normalizer> make_precompiled(const nlohmann::json& spec);

}  // namespace corvane::tokenization
