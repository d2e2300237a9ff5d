// The added vocabulary: tokens (special or not) found in the input before the model runs.
// Tokens marked `normalized` are searched in the normalized text, the others in the raw
// input; a found token becomes its id and the text between tokens goes on to the
// pre-tokenizer.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "corvane/tokenizer.h"
#include "model.h"
#include "normalizer.h"

namespace corvane::tokenization {

// A part of the input: an added token's id, or text for the pre-tokenizer.
struct Segment {
  std::optional<uint32_t> id;
  std::string text;
  bool at_start = false;  // the text begins at the first byte of the input
};

class AddedVocabulary {
 public:
  // Adds `token` with `id`; replaces an earlier token with the same content. Call
  // `rebuild_index` after the last `add` and before `split`.
  void add(const AddedToken& token, uint32_t id, const Normalizer* normalizer);
  void rebuild_index();
  [[nodiscard]] bool contains(std::string_view content) const;
  [[nodiscard]] std::optional<uint32_t> find(std::string_view content) const;
  [[nodiscard]] std::optional<std::string> token(uint32_t id) const;
  [[nodiscard]] std::optional<uint32_t> max_id() const;
  [[nodiscard]] std::size_t size() const { return entries_.size(); }

  // Splits raw input into segments; text segments come out normalized.
  [[nodiscard]] std::vector<Segment> split(std::string_view input, const Normalizer* normalizer) const;

 private:
  struct Entry {
    AddedToken token;
    uint32_t id;
    std::string pattern;  // what is searched: the content, normalized for normalized tokens
  };
  void find_in(const std::string& text, bool at_start, bool normalized, std::vector<Segment>& out) const;

  std::vector<Entry> entries_;
  std::unordered_map<std::string, std::size_t, TextHash, std::equal_to<>> by_content_;
  // Entries by the first byte of their pattern, longest pattern first; [0] raw, [1] normalized.
  std::array<std::array<std::vector<std::size_t>, 256>, 2> index_;
  bool has_raw_ = false;
  bool has_normalized_ = false;
};

}  // namespace corvane::tokenization
