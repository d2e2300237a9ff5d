// The embedding models a user can choose by name, with what the rest of the program needs
// to know before one is loaded. The short name is recorded in the store's metadata, so a
// short name once written must keep meaning the same model.
//
//   auto model = ModelType::from_str("BGE-Small").value_or(ModelType::default_model());
//   model.dimensions();  // 384
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace corvane {
enum class EmbeddingModel : std::uint8_t;
}  // namespace corvane

namespace vexdig {

class ModelType {
 public:
  // In this order; the ordinal is the enumerator's value.
  enum Value : std::uint8_t {
    AllMiniLML6V2,
    AllMiniLML6V2Q,
    AllMiniLML12V2,
    AllMiniLML12V2Q,
    ParaphraseMiniLML6V2,
    BGESmallENV15,
    BGESmallENV15Q,
    BGEBaseENV15,
    BGELargeENV15,
    NomicEmbedTextV1,
    NomicEmbedTextV15,
    NomicEmbedTextV15Q,
    JinaEmbeddingsV2BaseCode,
    MultilingualE5Small,
    MxbaiEmbedLargeV1,
    ModernBertEmbedLarge,
  };
  static constexpr std::size_t kCount = 16;

  constexpr ModelType(Value value) : value_(value) {}  // NOLINT: implicit, like the enumerator itself
  constexpr operator Value() const { return value_; }  // NOLINT: allows switch and ==

  // The model used when neither the command line nor the store names one: "minilm-l6-q".
  static constexpr ModelType default_model() { return AllMiniLML6V2Q; }
  // Every model, in ordinal order.
  static const std::array<ModelType, kCount>& all();

  // A user- or store-supplied name: lower-cased with full Unicode case mapping (nothing
  // trimmed), then matched whole against the short name or the alternate spelling.
  // Unknown names give nothing; the caller decides what to report.
  [[nodiscard]] static std::optional<ModelType> from_str(std::string_view name);

  [[nodiscard]] std::string_view short_name() const;  // "bge-small"
  [[nodiscard]] std::string_view name() const;        // "BAAI/bge-small-en-v1.5"
  [[nodiscard]] std::size_t dimensions() const;
  // Texts per model run when VEXDIG_BATCH_SIZE is not set.
  [[nodiscard]] std::size_t default_batch_size() const;
  // The package model loaded for this value; its files may come from another repository
  // than `name` says ("paraphrase-minilm" loads the multilingual L12 model).
  [[nodiscard]] corvane::EmbeddingModel embedding_model() const;

 private:
  Value value_;
};

}  // namespace vexdig
