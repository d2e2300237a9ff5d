// The catalogue of text-embedding models: for every `EmbeddingModel`, where its files live
// on the model hub, which file is the ONNX graph, the vector length, which output holds
// the embeddings, how token vectors are pooled and how the graph is quantized.
//
//   const ModelInfo* info = get_model_info(EmbeddingModel::AllMiniLML6V2Q);
//   // info->dim == 384, info->model_file == "onnx/model_quantized.onnx"
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corvane {

// Ordinals are fixed: they are the model's byte value.
enum class EmbeddingModel : std::uint8_t {
  AllMiniLML6V2,
  AllMiniLML6V2Q,
  AllMiniLML12V2,
  AllMiniLML12V2Q,
  AllMpnetBaseV2,
  BGEBaseENV15,
  BGEBaseENV15Q,
  BGELargeENV15,
  BGELargeENV15Q,
  BGESmallENV15,
  BGESmallENV15Q,
  NomicEmbedTextV1,
  NomicEmbedTextV15,
  NomicEmbedTextV15Q,
  ParaphraseMLMiniLML12V2,
  ParaphraseMLMiniLML12V2Q,
  ParaphraseMLMpnetBaseV2,
  BGESmallZHV15,
  BGELargeZHV15,
  ModernBertEmbedLarge,
  MultilingualE5Small,
  MultilingualE5Base,
  MultilingualE5Large,
  MxbaiEmbedLargeV1,
  MxbaiEmbedLargeV1Q,
  GTEBaseENV15,
  GTEBaseENV15Q,
  GTELargeENV15,
  GTELargeENV15Q,
  ClipVitB32,
  JinaEmbeddingsV2BaseCode,
  EmbeddingGemma300M,
};

// How token vectors become one vector per text.
enum class Pooling : std::uint8_t {
  Cls = 0,   // the vector of the first token
  Mean = 1,  // attention-mask weighted mean of the token vectors
};

// Only `Dynamic` changes behaviour: such a model embeds all texts of one call in one run.
enum class QuantizationKind : std::uint8_t { None = 0, Static = 1, Dynamic = 2 };

// Which model output holds the embeddings.
struct SingleOutput {  // the model must have exactly one output
  friend bool operator==(const SingleOutput&, const SingleOutput&) = default;
};
struct OutputByIndex {  // the output at this position
  std::size_t index = 0;
  friend bool operator==(const OutputByIndex&, const OutputByIndex&) = default;
};
struct OutputNamed {  // the output of exactly this name
  std::string_view name;
  friend bool operator==(const OutputNamed&, const OutputNamed&) = default;
};
using OutputChoice = std::variant<SingleOutput, OutputByIndex, OutputNamed>;

// One catalogue row.
struct ModelInfo {
  std::optional<OutputChoice> output_choice;  // absent: the default order of preference
  std::string description;
  std::string hub_repo;                  // repository id on the model hub, "account/name"
  std::string model_file;                // path of the ONNX graph inside the repository
  std::vector<std::string> extra_files;  // further files that must lie beside the graph
  std::size_t dim = 0;
  EmbeddingModel model{};
};

// The row of `model`, or nullptr when it has none. The row lives until the process ends;
// the catalogue is built once, on the first call, and safe to read from any thread.
[[nodiscard]] const ModelInfo* get_model_info(EmbeddingModel model);

// The row of `model`; corvane::Error "Model {name} not found. Please check if the model is
// supported by the current version." when it has none.
[[nodiscard]] const ModelInfo& require_model_info(EmbeddingModel model);

// The model's pooling and quantization columns; the same error when it has no row.
[[nodiscard]] Pooling pooling_of(EmbeddingModel model);
[[nodiscard]] QuantizationKind quantization_of(EmbeddingModel model);

// The variant name, e.g. "EmbeddingGemma300M".
[[nodiscard]] std::string_view model_name(EmbeddingModel model);

// The display text: the row's `hub_repo`. corvane::Error when the model has no row.
[[nodiscard]] std::string to_string(EmbeddingModel model);

}  // namespace corvane
