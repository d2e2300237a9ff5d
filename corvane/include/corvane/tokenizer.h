// A tokenizer for Hugging Face "tokenizer.json" files: normalizer, pre-tokenizer, model
// (WordPiece, BPE, Unigram), post-processor, added tokens, truncation and padding.
//
//   auto tokenizer = corvane::Tokenizer::from_json(read_file("tokenizer.json"));
//   tokenizer.set_padding(corvane::PaddingParams{});       // pad to the longest of a batch
//   tokenizer.set_truncation(corvane::TruncationParams{.max_length = 512});
//   auto batch = tokenizer.encode_batch({"first text", "second text"});
//   // batch[i].ids, batch[i].type_ids, batch[i].attention_mask all have the same length
//
// Loading fails with corvane::Error (kind InvalidData) on malformed JSON or on a component
// type the library does not know; the message names the component and the type. The
// "decoder" section is not read: this tokenizer only encodes.
//
// Thread safety: the encode functions are const and may run on many threads at once;
// the setters must not run concurrently with anything else.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane {

// One encoded input (a text or a pair of texts). The three vectors have the same length.
struct Encoding {
  std::vector<uint32_t> ids;
  std::vector<uint32_t> type_ids;
  std::vector<uint32_t> attention_mask;  // 1 for real tokens, 0 for padding

  [[nodiscard]] std::size_t size() const { return ids.size(); }
  friend bool operator==(const Encoding&, const Encoding&) = default;
};

// A token of the added vocabulary. `normalized` tokens are matched on the normalized text,
// the others on the raw input; `lstrip`/`rstrip` let a match swallow the white space on its
// left/right; `single_word` matches only when not inside a word.
struct AddedToken {
  std::string content;
  bool single_word = false;
  bool lstrip = false;
  bool rstrip = false;
  bool normalized = true;
  bool special = false;
};

enum class PaddingStrategy { BatchLongest, Fixed };
enum class Direction { Left, Right };

struct PaddingParams {
  PaddingStrategy strategy = PaddingStrategy::BatchLongest;
  std::size_t fixed_length = 0;  // used with PaddingStrategy::Fixed
  Direction direction = Direction::Right;
  std::optional<std::size_t> pad_to_multiple_of;  // none: pad to exactly the target length
  uint32_t pad_id = 0;
  uint32_t pad_type_id = 0;
  std::string pad_token = "[PAD]";
};

enum class TruncationStrategy {
  LongestFirst,  // for pairs, remove tokens from the longer sequence first
  OnlyFirst,
  OnlySecond,
};

struct TruncationParams {
  std::size_t max_length = 512;  // including the special tokens the post-processor adds
  std::size_t stride = 0;        // accepted for completeness; overflowing tokens are dropped
  TruncationStrategy strategy = TruncationStrategy::LongestFirst;
  Direction direction = Direction::Right;  // Right: remove tokens from the end
};

class Tokenizer {
 public:
  // Parses a tokenizer description: one JSON object, optionally surrounded by white space.
  [[nodiscard]] static Tokenizer from_json(std::string_view json);
  [[nodiscard]] static Tokenizer from_file(const std::filesystem::path& path);

  Tokenizer(Tokenizer&&) noexcept;
  Tokenizer& operator=(Tokenizer&&) noexcept;
  ~Tokenizer();

  // Replace the padding and truncation read from the file; nullopt turns them off.
  void set_padding(std::optional<PaddingParams> padding);
  void set_truncation(std::optional<TruncationParams> truncation);
  [[nodiscard]] const std::optional<PaddingParams>& padding() const;
  [[nodiscard]] const std::optional<TruncationParams>& truncation() const;

  // Registers tokens as special tokens of the added vocabulary. A token whose content is
  // already in the added vocabulary keeps its existing entry; a new one takes its id from the
  // model's vocabulary when the model knows the content, else the next free id.
  void add_special_tokens(std::span<const AddedToken> tokens);

  // Encodes one text or one pair. Truncation applies; padding applies only with a fixed
  // length (batch padding needs a batch). Throws corvane::Error when truncation cannot
  // respect the maximum length.
  [[nodiscard]] Encoding encode(std::string_view text, bool add_special_tokens = true) const;
  [[nodiscard]] Encoding encode_pair(std::string_view first, std::string_view second,
                                     bool add_special_tokens = true) const;

  // Encodes a batch (in parallel) and pads it as the padding settings say.
  [[nodiscard]] std::vector<Encoding> encode_batch(std::span<const std::string> texts,
                                                   bool add_special_tokens = true) const;
  [[nodiscard]] std::vector<Encoding> encode_pair_batch(std::span<const std::pair<std::string, std::string>> pairs,
                                                        bool add_special_tokens = true) const;

  [[nodiscard]] std::optional<uint32_t> token_to_id(std::string_view token) const;
  [[nodiscard]] std::optional<std::string> id_to_token(uint32_t id) const;
  // Size of the model's vocabulary plus the added tokens that are not in it.
  [[nodiscard]] std::size_t vocab_size() const;

 private:
  struct Impl;
  explicit Tokenizer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane
