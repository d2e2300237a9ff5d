// WordPiece: the longest vocabulary entry at the start of the word, then the longest
// "##"-prefixed entry at each following position; a word that cannot be covered, or is
// longer than the character limit, becomes the unknown token.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "json_fields.h"
#include "model.h"
#include "unicode.h"

namespace corvane::tokenization {
namespace {

class WordPiece final : public Model {
 public:
  WordPiece(Vocab vocab, uint32_t unk_id, std::string prefix, std::size_t max_chars)
      : vocab_(std::move(vocab)), unk_id_(unk_id), prefix_(std::move(prefix)), max_chars_(max_chars) {
    vocab_.for_each([&](std::string_view token) { max_token_bytes_ = std::max(max_token_bytes_, token.size()); });
  }

  void tokenize(std::string_view word, std::vector<uint32_t>& ids) const override {
    std::size_t chars = 0;
    for (char c : word) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    if (chars > max_chars_) {
      ids.push_back(unk_id_);
      return;
    }
    const std::size_t first = ids.size();
    std::string candidate;  // the prefix, then the rest of the word
    for (std::size_t start = 0; start < word.size();) {
      const std::size_t head = start > 0 ? prefix_.size() : 0;
      if (start > 0) candidate.assign(prefix_).append(word.substr(start));
      std::string_view rest = start > 0 ? std::string_view(candidate) : word;
      // No entry is longer than the longest one: start the search there.
      std::size_t end = std::min(word.size(), start + max_token_bytes_);
      while (end < word.size() && (static_cast<unsigned char>(word[end]) & 0xC0) == 0x80) --end;
      std::optional<uint32_t> found;
      while (end > start) {
        found = vocab_.find(rest.substr(0, head + end - start));
        if (found) break;
        // Step back one whole character.
        --end;
        while (end > start && (static_cast<unsigned char>(word[end]) & 0xC0) == 0x80) --end;
      }
      if (!found) {
        ids.resize(first);
        ids.push_back(unk_id_);
        return;
      }
      ids.push_back(*found);
      start = end;
    }
  }

  const Vocab& vocab() const override { return vocab_; }

 private:
  Vocab vocab_;
  uint32_t unk_id_;
  std::string prefix_;
  std::size_t max_chars_;
  std::size_t max_token_bytes_ = 0;  // longest entry, prefix included (a bound for the search)
};

}  // namespace

std::unique_ptr<Model> make_wordpiece(const nlohmann::json& spec) {
  const std::string component = "WordPiece";
  const nlohmann::json* entries = find_field(spec, "vocab");
  if (!entries || !entries->is_object()) fail_field(component, "vocab", "an object of token ids");
  Vocab vocab;
  for (const auto& [token, id] : entries->items()) {
    if (!id.is_number_unsigned() || id.get<uint64_t>() > UINT32_MAX)
      fail_field(component, "vocab", "an object of token ids");
    vocab.add(token, id.get<uint32_t>());
  }
  const std::string unk = field_or<std::string>(spec, component, "unk_token", "[UNK]");
  auto unk_id = vocab.find(unk);
  if (!unk_id) {
    throw Error("WordPiece: the unknown token \"" + unk + "\" is not in the vocabulary", ErrorKind::InvalidData);
  }
  return std::make_unique<WordPiece>(std::move(vocab), *unk_id,
                                     field_or<std::string>(spec, component, "continuing_subword_prefix", "##"),
                                     field_or<std::size_t>(spec, component, "max_input_chars_per_word", 100));
}

}  // namespace corvane::tokenization
