// Models: turn one pre-tokenized word into token ids. Built from the "model" section of a
// tokenizer description (WordPiece, BPE or Unigram).
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace corvane::tokenization {

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// Token texts and their ids, both ways.
class Vocab {
 public:
  void add(std::string token, uint32_t id);
  [[nodiscard]] std::optional<uint32_t> find(std::string_view token) const {
    auto it = ids_.find(token);
    return it == ids_.end() ? std::nullopt : std::optional(it->second);
  }
  [[nodiscard]] std::optional<std::string> token(uint32_t id) const;
  [[nodiscard]] std::size_t size() const { return ids_.size(); }
  template <typename Visit>
  void for_each(Visit&& visit) const {
    for (const auto& entry : ids_) visit(std::string_view(entry.first));
  }

 private:
  std::unordered_map<std::string, uint32_t, TextHash, std::equal_to<>> ids_;
  std::vector<const std::string*> tokens_;  // by id; null where no token has that id
};

class Model {
 public:
  virtual ~Model() = default;
  // Appends the ids of the tokens of `word` (a non-empty pre-tokenized piece).
  virtual void tokenize(std::string_view word, std::vector<uint32_t>& ids) const = 0;
  [[nodiscard]] virtual const Vocab& vocab() const = 0;
};

// Throws corvane::Error naming the type when it is unknown or the fields are malformed.
[[nodiscard]] std::unique_ptr<Model> make_model(const nlohmann::json& spec);

[[nodiscard]] std::unique_ptr<Model> make_wordpiece(const nlohmann::json& spec);
[[nodiscard]] std::unique_ptr<Model> make_bpe(const nlohmann::json& spec);
[[nodiscard]] std::unique_ptr<Model> make_unigram(const nlohmann::json& spec);

}  // namespace corvane::tokenization
