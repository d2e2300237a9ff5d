/*
 * Keeps the token table in both directions and picks the model builder from the description's
 * type, inferring BPE from a merges field when the type is absent.
 */
#include "model.h"

#include <nlohmann/json.hpp>

#include "json_fields.h"

namespace corvane::tokenization {

void Vocab::add(std::string token, uint32_t id) {
  auto [it, inserted] = ids_.insert_or_assign(std::move(token), id);
  if (tokens_.size() <= id) tokens_.resize(static_cast<std::size_t>(id) + 1, nullptr);
  // Points at the key inside the map node, which stays put when the map rehashes. Adding id 5 to
  // an empty table makes six slots, with 0 to 4 null.
  tokens_[id] = &it->first;
}

std::optional<std::string> Vocab::token(uint32_t id) const {
  // Ids past the end and gaps between assigned ids both give nullopt.
  if (id >= tokens_.size() || tokens_[id] == nullptr) return std::nullopt;
  return *tokens_[id];
}

std::unique_ptr<Model> make_model(const nlohmann::json& spec) {
  if (!spec.is_object()) throw Error("model must be a JSON object", ErrorKind::InvalidData);
  std::string type;
  if (auto it = spec.find("type"); it != spec.end() && it->is_string()) {
    type = it->get<std::string>();
  } else if (spec.contains("merges")) {
    type = "BPE";  // older files leave out the type of a BPE model
  } else {
    throw Error("model has no \"type\"", ErrorKind::InvalidData);
  }
  if (type == "WordPiece") return make_wordpiece(spec);
  if (type == "BPE") return make_bpe(spec);
  if (type == "Unigram") return make_unigram(spec);
  fail_unknown_type("model", type);
}

}  // namespace corvane::tokenization
