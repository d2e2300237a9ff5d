/*
 * Keeps the facts about the selectable models in one constant table. A ModelType is just an
 * ordinal, and that ordinal is the row index, so the accessors need no search. Only going from
 * text to model takes a scan: the name is lower-cased once, then compared with the spellings of
 * each row in ordinal order until one matches.
 */
#include "embed/model_type.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <string>
#include <utility>

#include "corvane/embedding_model.h"

namespace vexdig {
namespace {

// One model's facts. Both spellings must be written in lower case, since from_str lowers only the
// text it is given; `name` is not matched there.
struct Row {
  std::string_view short_name;
  std::string_view alternate;  // empty: none
  std::string_view name;
  std::size_t dimensions;
  std::size_t batch_size;
  corvane::EmbeddingModel package_model;
};

using corvane::EmbeddingModel;

// Indexed by ordinal. The batch size follows the vector length (384: 256, 768: 128, 1024: 64).
constexpr std::array<Row, ModelType::kCount> kRows{{
    {"minilm-l6", "allminiml6v2", "sentence-transformers/all-MiniLM-L6-v2", 384, 256, EmbeddingModel::AllMiniLML6V2},
    {"minilm-l6-q", "allminiml6v2q", "sentence-transformers/all-MiniLM-L6-v2 (quantized)", 384, 256,
     EmbeddingModel::AllMiniLML6V2Q},
    {"minilm-l12", "allminiml12v2", "sentence-transformers/all-MiniLM-L12-v2", 384, 256,
     EmbeddingModel::AllMiniLML12V2},
    {"minilm-l12-q", "allminiml12v2q", "sentence-transformers/all-MiniLM-L12-v2 (quantized)", 384, 256,
     EmbeddingModel::AllMiniLML12V2Q},
    {"paraphrase-minilm", "", "sentence-transformers/paraphrase-MiniLM-L6-v2", 384, 256,
     EmbeddingModel::ParaphraseMLMiniLML12V2},
    {"bge-small", "bgesmallenv15", "BAAI/bge-small-en-v1.5", 384, 256, EmbeddingModel::BGESmallENV15},
    {"bge-small-q", "bgesmallenv15q", "BAAI/bge-small-en-v1.5 (quantized)", 384, 256, EmbeddingModel::BGESmallENV15Q},
    {"bge-base", "bgebaseenv15", "BAAI/bge-base-en-v1.5", 768, 128, EmbeddingModel::BGEBaseENV15},
    {"bge-large", "bgelargeenv15", "BAAI/bge-large-en-v1.5", 1024, 64, EmbeddingModel::BGELargeENV15},
    {"nomic-v1", "nomicembedtextv1", "nomic-ai/nomic-embed-text-v1", 768, 128, EmbeddingModel::NomicEmbedTextV1},
    {"nomic-v1.5", "nomicembedtextv15", "nomic-ai/nomic-embed-text-v1.5", 768, 128, EmbeddingModel::NomicEmbedTextV15},
    {"nomic-v1.5-q", "nomicembedtextv15q", "nomic-ai/nomic-embed-text-v1.5 (quantized)", 768, 128,
     EmbeddingModel::NomicEmbedTextV15Q},
    {"jina-code", "jinaembeddingsv2basecode", "jinaai/jina-embeddings-v2-base-code", 768, 128,
     EmbeddingModel::JinaEmbeddingsV2BaseCode},
    {"e5-multilingual", "multilinguale5small", "intfloat/multilingual-e5-small", 384, 256,
     EmbeddingModel::MultilingualE5Small},
    {"mxbai-large", "mxbaiembedlargev1", "mixedbread-ai/mxbai-embed-large-v1", 1024, 64,
     EmbeddingModel::MxbaiEmbedLargeV1},
    {"modernbert-large", "modernbertembedlarge", "lightonai/modernbert-embed-large", 1024, 64,
     EmbeddingModel::ModernBertEmbedLarge},
}};

// Relies on the rows standing in enumerator order. A new enumerator needs a larger kCount and a
// row at the same position; a row left out would still compile, leaving the end of the table
// zero-filled.
const Row& row(ModelType model) {
  return kRows[static_cast<std::size_t>(ModelType::Value(model))];
}

// Full case mapping of the root locale: "İ" becomes "i" followed by U+0307, final sigma is
// contextual. Ill-formed UTF-8 turns into U+FFFD, which no spelling contains.
std::string full_lowercase(std::string_view text) {
  std::string lowered;
  // The root locale keeps the result independent of the machine's settings: under Turkish rules
  // the "I" of "MINILM-L6" would become a dotless i and match no row. toUTF8String appends, so
  // `lowered` has to start empty.
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(lowered);
  return lowered;
}

}  // namespace

const std::array<ModelType, ModelType::kCount>& ModelType::all() {
  static constexpr auto models = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<ModelType, kCount>{static_cast<Value>(I)...};
  }
  (std::make_index_sequence<kCount>{});
  return models;
}

std::optional<ModelType> ModelType::from_str(std::string_view name) {
  const std::string lowered = full_lowercase(name);
  for (const ModelType model : all()) {
    const Row& r = row(model);
    // "BGE-Small" arrives as "bge-small" and matches row 5; "BGESmallENV15" reaches the same row
    // by its alternate. The empty check keeps an empty name from matching a row without an
    // alternate.
    if (lowered == r.short_name || (!r.alternate.empty() && lowered == r.alternate)) return model;
  }
  return std::nullopt;
}

// The view points at a string literal, so it outlives the ModelType it was asked from.
std::string_view ModelType::short_name() const {
  return row(*this).short_name;
}
std::string_view ModelType::name() const {
  return row(*this).name;
}
std::size_t ModelType::dimensions() const {
  return row(*this).dimensions;
}
std::size_t ModelType::default_batch_size() const {
  return row(*this).batch_size;
}
corvane::EmbeddingModel ModelType::embedding_model() const {
  return row(*this).package_model;
}

}  // namespace vexdig
