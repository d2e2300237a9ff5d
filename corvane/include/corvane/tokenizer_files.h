// The tokenizer of a model, built from the four tokenizer files of its repository:
// "tokenizer.json" (the tokenizer), "config.json" (its "pad_token_id"),
// "special_tokens_map.json" (special tokens to register) and "tokenizer_config.json"
// ("model_max_length" and "pad_token").
//
//   corvane::TokenizerFiles files{read("tokenizer.json"), read("config.json"),
//                                 read("special_tokens_map.json"), read("tokenizer_config.json")};
//   corvane::Tokenizer tokenizer = corvane::build_tokenizer(files, 512);
//   auto batch = tokenizer.encode_batch(texts);  // padded to the longest, cut at 512
#pragma once

#include <cstddef>
#include <string>

#include "corvane/tokenizer.h"

namespace corvane {

// The raw contents of the four files.
struct TokenizerFiles {
  std::string tokenizer_json;
  std::string config_json;
  std::string special_tokens_map_json;
  std::string tokenizer_config_json;
};

// Builds the tokenizer with the padding and truncation of the package, replacing those of
// "tokenizer.json": pad every batch on the right to its longest encoding with the pad id of
// "config.json" (0 unless a non-negative integer) and type id 0; truncate longest first, on
// the right, at the smaller of `max_length` and "model_max_length". The entries of
// "special_tokens_map.json" are registered as special tokens in ascending key order.
//
// Throws corvane::Error:
// - kind InvalidData, "Error building TokenizerFiles for UserDefinedEmbeddingModel. Could
//   not read <file> file." when a file is not valid JSON (for "tokenizer.json" also when it
//   does not describe a tokenizer; the cause then says why);
// - "Error reading model_max_length from tokenizer_config.json" when that key is missing or
//   not a number;
// - "Error reading pad_token from tokenizer_config.json" when that key is missing or not a
//   text.
[[nodiscard]] Tokenizer build_tokenizer(const TokenizerFiles& files, std::size_t max_length);

}  // namespace corvane
