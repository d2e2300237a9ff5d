/*
 * Builds a ready-to-use tokenizer from the JSON texts of four model files. The tokenizer
 * description supplies the pipeline, while the other three supply the length limit, the padding
 * token and the special tokens. Padding and truncation set here replace those in the description.
 * Content that cannot be parsed and missing required fields end in an Error.
 */
#include "corvane/tokenizer_files.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "corvane/error.h"

namespace corvane {
namespace {

std::string unreadable(const std::string& file) {
  return "Error building TokenizerFiles for UserDefinedEmbeddingModel. Could not read " + file + " file.";
}

nlohmann::json parse_file(const std::string& content, const std::string& file) {
  try {
    return nlohmann::json::parse(content);
  } catch (const nlohmann::json::exception&) {
    throw Error(unreadable(file), ErrorKind::InvalidData);
  }
}

// Through a 32-bit float to a size: towards zero, saturating, NaN and negatives to 0.
std::size_t to_size(double value) {
  // A float has 24 significant bits, so 16777217 becomes 16777216.
  const float narrowed = static_cast<float>(value);
  // Written as a negated comparison because NaN compares false with everything and so lands here
  // too.
  if (!(narrowed > 0.0f)) return 0;
  // The largest size rounds up when converted to float, so >= catches each value whose cast would
  // be out of range. A huge setting such as 1e30 therefore saturates, and build_tokenizer falls
  // back to its max_length.
  if (narrowed >= static_cast<float>(std::numeric_limits<std::size_t>::max())) {
    return std::numeric_limits<std::size_t>::max();
  }
  return static_cast<std::size_t>(narrowed);
}

// A special token from a map entry: a text, or an object with "content" and all four flags.
std::optional<AddedToken> special_token(const nlohmann::json& value) {
  if (value.is_string()) return AddedToken{value.get<std::string>(), false, false, false, true, true};
  if (!value.is_object()) return std::nullopt;
  auto flag = [&](const char* key) -> std::optional<bool> {
    auto it = value.find(key);
    if (it == value.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
  };
  auto content = value.find("content");
  auto single_word = flag("single_word"), lstrip = flag("lstrip"), rstrip = flag("rstrip"),
       normalized = flag("normalized");
  // A flag that is missing or not a boolean rejects the whole entry instead of taking a default.
  if (content == value.end() || !content->is_string() || !single_word || !lstrip || !rstrip || !normalized) {
    return std::nullopt;
  }
  return AddedToken{content->get<std::string>(), *single_word, *lstrip, *rstrip, *normalized, true};
}

}  // namespace

Tokenizer build_tokenizer(const TokenizerFiles& files, std::size_t max_length) {
  const nlohmann::json config = parse_file(files.config_json, "config.json");
  const nlohmann::json special_tokens = parse_file(files.special_tokens_map_json, "special_tokens_map.json");
  const nlohmann::json tokenizer_config = parse_file(files.tokenizer_config_json, "tokenizer_config.json");
  std::optional<Tokenizer> tokenizer;
  try {
    tokenizer.emplace(Tokenizer::from_json(files.tokenizer_json));
  } catch (const Error& cause) {
    Error error(unreadable("tokenizer.json"), cause);
    throw error;
  }

  const nlohmann::json* model_max_length = nullptr;
  if (tokenizer_config.is_object()) {
    auto it = tokenizer_config.find("model_max_length");
    if (it != tokenizer_config.end() && it->is_number()) model_max_length = &*it;
  }
  if (!model_max_length) throw Error("Error reading model_max_length from tokenizer_config.json");
  // The smaller limit wins: 8192 in the file and a max_length of 512 give 512.
  const std::size_t limit = std::min(to_size(model_max_length->get<double>()), max_length);

  uint32_t pad_id = 0;
  if (config.is_object()) {
    auto it = config.find("pad_token_id");
    // A missing, null, negative or fractional id leaves pad_id at 0.
    if (it != config.end() && it->is_number_unsigned()) pad_id = static_cast<uint32_t>(it->get<uint64_t>());
  }

  auto pad_token = tokenizer_config.find("pad_token");
  // Only a plain text is accepted here; the object form that special_token understands is an
  // error.
  if (pad_token == tokenizer_config.end() || !pad_token->is_string()) {
    throw Error("Error reading pad_token from tokenizer_config.json");
  }

  tokenizer->set_padding(PaddingParams{.strategy = PaddingStrategy::BatchLongest,
                                       .direction = Direction::Right,
                                       .pad_to_multiple_of = std::nullopt,
                                       .pad_id = pad_id,
                                       .pad_type_id = 0,
                                       .pad_token = pad_token->get<std::string>()});
  tokenizer->set_truncation(TruncationParams{
      .max_length = limit, .stride = 0, .strategy = TruncationStrategy::LongestFirst, .direction = Direction::Right});

  if (special_tokens.is_object()) {
    // nlohmann's objects iterate in ascending byte order of their keys.
    for (const auto& entry : special_tokens.items()) {
      // Entries that are neither a text nor a complete object, such as lists, are skipped. Tokens
      // go in one by one, so those new to the tokenizer get rising ids in key order: "cls_token"
      // comes before "sep_token".
      if (auto token = special_token(entry.value())) tokenizer->add_special_tokens(std::span(&*token, 1));
    }
  }
  // The move is spelled out because Tokenizer cannot be copied and dereferencing the optional
  // yields an lvalue.
  return std::move(*tokenizer);
}

}  // namespace corvane
