/*
 * Holds the catalogue of embedding models and answers lookups in it. embedding_model_rows lists
 * the rows, catalogue moves them into a map on first use, and the lookups of info, pooling,
 * quantisation and repository all end in find_row. model_name stands apart: it reads
 * kVariantNames, so it also works for a model without a row. A new model thus needs both a row and
 * a name at the position of its enumerator.
 */
#include "corvane/embedding_model.h"

#include <fmt/format.h>

#include <array>
#include <unordered_map>

#include "corvane/error.h"

namespace corvane {
namespace {

// One catalogue entry. Pooling and quantisation stand beside ModelInfo, so a caller holding only
// the info gets them through pooling_of and quantization_of.
struct Row {
  ModelInfo info;
  Pooling pooling;
  QuantizationKind quantization;
};

using enum EmbeddingModel;
using P = Pooling;
using Q = QuantizationKind;

// The strings are taken by value and moved on, so a shared one such as mxbai is copied at the call
// and stays usable. A defaulted parameter has to come last; only the EmbeddingGemma300M row sets
// output_choice.
Row row(EmbeddingModel model, std::string hub_repo, std::string model_file, std::vector<std::string> extra_files,
        std::size_t dim, Pooling pooling, QuantizationKind quantization, std::string description,
        std::optional<OutputChoice> output_choice = std::nullopt) {
  // The braces fill ModelInfo by position, in an order unlike that of the parameters. Description,
  // repository and file are all strings, so swapping them would still compile.
  return Row{ModelInfo{std::move(output_choice), std::move(description), std::move(hub_repo), std::move(model_file),
                       std::move(extra_files), dim, model},
             pooling, quantization};
}

// The one table of embedding models. Repositories are chosen so that each holds the
// graph at `model_file`, the extra files, and the four tokenizer files in the same layout.
std::vector<Row> embedding_model_rows() {
  const std::string mxbai = "Large English embedding model from Mixedbread AI";
  std::vector<Row> rows;
  rows.reserve(32);
  rows.push_back(row(AllMiniLML6V2, "Qdrant/all-MiniLM-L6-v2-onnx", "model.onnx", {}, 384, P::Mean, Q::None,
                     "Sentence Transformer model, MiniLM-L6-v2"));
  // The kind decides the default batch size: batch_size_for puts all texts of a Dynamic model in
  // one batch, whereas Static and None models get batches of 256.
  rows.push_back(row(AllMiniLML6V2Q, "Xenova/all-MiniLM-L6-v2", "onnx/model_quantized.onnx", {}, 384, P::Mean,
                     Q::Dynamic, "Quantized Sentence Transformer model, MiniLM-L6-v2"));
  rows.push_back(row(AllMiniLML12V2, "Xenova/all-MiniLM-L12-v2", "onnx/model.onnx", {}, 384, P::Mean, Q::None,
                     "Sentence Transformer model, MiniLM-L12-v2"));
  rows.push_back(row(AllMiniLML12V2Q, "Xenova/all-MiniLM-L12-v2", "onnx/model_quantized.onnx", {}, 384, P::Mean,
                     Q::Dynamic, "Quantized Sentence Transformer model, MiniLM-L12-v2"));
  rows.push_back(row(AllMpnetBaseV2, "Xenova/all-mpnet-base-v2", "onnx/model.onnx", {}, 768, P::Mean, Q::None,
                     "Sentence Transformer model, mpnet-base-v2"));
  rows.push_back(row(BGEBaseENV15, "Xenova/bge-base-en-v1.5", "onnx/model.onnx", {}, 768, P::Cls, Q::None,
                     "v1.5 release of the base English model"));
  rows.push_back(row(BGEBaseENV15Q, "Qdrant/bge-base-en-v1.5-onnx-Q", "model_optimized.onnx", {}, 768, P::Cls,
                     Q::Static, "Quantized v1.5 release of the base English model"));
  rows.push_back(row(BGELargeENV15, "Xenova/bge-large-en-v1.5", "onnx/model.onnx", {}, 1024, P::Cls, Q::None,
                     "v1.5 release of the large English model"));
  rows.push_back(row(BGELargeENV15Q, "Qdrant/bge-large-en-v1.5-onnx-Q", "model_optimized.onnx", {}, 1024, P::Cls,
                     Q::Static, "Quantized v1.5 release of the large English model"));
  rows.push_back(row(BGESmallENV15, "Xenova/bge-small-en-v1.5", "onnx/model.onnx", {}, 384, P::Cls, Q::None,
                     "v1.5 release of the fast and default English model"));
  rows.push_back(row(BGESmallENV15Q, "Qdrant/bge-small-en-v1.5-onnx-Q", "model_optimized.onnx", {}, 384, P::Cls,
                     Q::Static, "Quantized v1.5 release of the fast and default English model"));
  rows.push_back(row(NomicEmbedTextV1, "nomic-ai/nomic-embed-text-v1", "onnx/model.onnx", {}, 768, P::Mean, Q::None,
                     "8192 context length english model"));
  rows.push_back(row(NomicEmbedTextV15, "nomic-ai/nomic-embed-text-v1.5", "onnx/model.onnx", {}, 768, P::Mean, Q::None,
                     "v1.5 release of the 8192 context length english model"));
  // The file path, not the repository, separates this graph from that of the row above.
  rows.push_back(row(NomicEmbedTextV15Q, "nomic-ai/nomic-embed-text-v1.5", "onnx/model_quantized.onnx", {}, 768,
                     P::Mean, Q::Dynamic, "Quantized v1.5 release of the 8192 context length english model"));
  rows.push_back(row(ParaphraseMLMiniLML12V2, "Xenova/paraphrase-multilingual-MiniLM-L12-v2", "onnx/model.onnx", {},
                     384, P::Mean, Q::None, "Multi-lingual model"));
  rows.push_back(row(ParaphraseMLMiniLML12V2Q, "Qdrant/paraphrase-multilingual-MiniLM-L12-v2-onnx-Q",
                     "model_optimized.onnx", {}, 384, P::Mean, Q::Static, "Quantized Multi-lingual model"));
  rows.push_back(row(ParaphraseMLMpnetBaseV2, "Xenova/paraphrase-multilingual-mpnet-base-v2", "onnx/model.onnx", {},
                     768, P::Mean, Q::None,
                     "Sentence-transformers model for tasks like clustering or semantic search"));
  rows.push_back(row(BGESmallZHV15, "Xenova/bge-small-zh-v1.5", "onnx/model.onnx", {}, 512, P::Cls, Q::None,
                     "v1.5 release of the small Chinese model"));
  rows.push_back(row(BGELargeZHV15, "Xenova/bge-large-zh-v1.5", "onnx/model.onnx", {}, 1024, P::Cls, Q::None,
                     "v1.5 release of the large Chinese model"));
  rows.push_back(row(ModernBertEmbedLarge, "lightonai/modernbert-embed-large", "onnx/model.onnx", {}, 1024, P::Mean,
                     Q::None, "Large model of ModernBert Text Embeddings"));
  rows.push_back(row(MultilingualE5Small, "intfloat/multilingual-e5-small", "onnx/model.onnx", {}, 384, P::Mean,
                     Q::None, "Small model of multilingual E5 Text Embeddings"));
  rows.push_back(row(MultilingualE5Base, "intfloat/multilingual-e5-base", "onnx/model.onnx", {}, 768, P::Mean, Q::None,
                     "Base model of multilingual E5 Text Embeddings"));
  // ONNX can keep large tensors in a separate external data file, which the graph names by
  // relative path. Both files therefore have to keep their places in the repository layout.
  rows.push_back(row(MultilingualE5Large, "Qdrant/multilingual-e5-large-onnx", "model.onnx", {"model.onnx_data"}, 1024,
                     P::Mean, Q::None, "Large model of multilingual E5 Text Embeddings"));
  rows.push_back(row(MxbaiEmbedLargeV1, "mixedbread-ai/mxbai-embed-large-v1", "onnx/model.onnx", {}, 1024, P::Cls,
                     Q::None, mxbai));
  rows.push_back(row(MxbaiEmbedLargeV1Q, "mixedbread-ai/mxbai-embed-large-v1", "onnx/model_quantized.onnx", {}, 1024,
                     P::Cls, Q::Dynamic, "Quantized " + mxbai));
  rows.push_back(row(GTEBaseENV15, "Alibaba-NLP/gte-base-en-v1.5", "onnx/model.onnx", {}, 768, P::Cls, Q::None,
                     "Large multilingual embedding model from Alibaba"));
  rows.push_back(row(GTEBaseENV15Q, "Alibaba-NLP/gte-base-en-v1.5", "onnx/model_quantized.onnx", {}, 768, P::Cls,
                     Q::Dynamic, "Quantized Large multilingual embedding model from Alibaba"));
  rows.push_back(row(GTELargeENV15, "Alibaba-NLP/gte-large-en-v1.5", "onnx/model.onnx", {}, 1024, P::Cls, Q::None,
                     "Large multilingual embedding model from Alibaba"));
  rows.push_back(row(GTELargeENV15Q, "Alibaba-NLP/gte-large-en-v1.5", "onnx/model_quantized.onnx", {}, 1024, P::Cls,
                     Q::Dynamic, "Quantized Large multilingual embedding model from Alibaba"));
  rows.push_back(row(ClipVitB32, "Qdrant/clip-ViT-B-32-text", "model.onnx", {}, 512, P::Mean, Q::None,
                     "CLIP text encoder based on ViT-B/32"));
  rows.push_back(row(JinaEmbeddingsV2BaseCode, "jinaai/jina-embeddings-v2-base-code", "onnx/model.onnx", {}, 768,
                     P::Mean, Q::None, "Jina embeddings v2 base code"));
  // The output is picked by the name sentence_embedding here, while the other rows leave the
  // choice empty. The pooling still matters: embed_in_batches hands it to pool whichever output
  // was chosen.
  rows.push_back(row(EmbeddingGemma300M, "onnx-community/embeddinggemma-300m-ONNX", "onnx/model.onnx",
                     {"onnx/model.onnx_data"}, 768, P::Mean, Q::None, "EmbeddingGemma is a 300M parameter from Google",
                     OutputNamed{"sentence_embedding"}));
  return rows;
}

// The first caller builds the map, and C++ makes concurrent first callers wait for it. Nothing
// changes it afterwards, so row pointers and references handed out by the lookups stay valid until
// static objects are destroyed at exit.
const std::unordered_map<std::uint8_t, Row>& catalogue() {
  // Built once; a later row with the same key would replace an earlier one.
  static const std::unordered_map<std::uint8_t, Row> map = [] {
    std::unordered_map<std::uint8_t, Row> built;
    // The range-for keeps the returned vector alive for the whole loop, and the non-const
    // reference lets each row be moved out of it.
    for (Row& r : embedding_model_rows()) {
      // The key keeps the low 8 bits of the enumerator, so values must stay below 256: 256 would
      // land on the key of 0. find_row has to cast in the same way.
      const auto key = static_cast<std::uint8_t>(r.info.model);
      built.insert_or_assign(key, std::move(r));
    }
    return built;
  }();
  return map;
}

// Returns null for a model without a row; otherwise the pointer leads into the static map and must
// not be deleted.
const Row* find_row(EmbeddingModel model) {
  const auto& map = catalogue();
  const auto it = map.find(static_cast<std::uint8_t>(model));
  return it == map.end() ? nullptr : &it->second;
}

const Row& row_or_throw(EmbeddingModel model) {
  if (const Row* r = find_row(model)) return *r;
  // model_name does not use the catalogue, so building this message cannot lead back here.
  throw Error(fmt::format("Model {} not found. Please check if the model is supported by the current version.",
                          model_name(model)));
}

// model_name indexes this by enumerator value, so the order must match the enum: index 1 is
// AllMiniLML6V2Q. With the size fixed at 32, an extra name fails to compile, but a missing one
// compiles and leaves an empty name at the end.
constexpr std::array<std::string_view, 32> kVariantNames = {
    "AllMiniLML6V2",
    "AllMiniLML6V2Q",
    "AllMiniLML12V2",
    "AllMiniLML12V2Q",
    "AllMpnetBaseV2",
    "BGEBaseENV15",
    "BGEBaseENV15Q",
    "BGELargeENV15",
    "BGELargeENV15Q",
    "BGESmallENV15",
    "BGESmallENV15Q",
    "NomicEmbedTextV1",
    "NomicEmbedTextV15",
    "NomicEmbedTextV15Q",
    "ParaphraseMLMiniLML12V2",
    "ParaphraseMLMiniLML12V2Q",
    "ParaphraseMLMpnetBaseV2",
    "BGESmallZHV15",
    "BGELargeZHV15",
    "ModernBertEmbedLarge",
    "MultilingualE5Small",
    "MultilingualE5Base",
    "MultilingualE5Large",
    "MxbaiEmbedLargeV1",
    "MxbaiEmbedLargeV1Q",
    "GTEBaseENV15",
    "GTEBaseENV15Q",
    "GTELargeENV15",
    "GTELargeENV15Q",
    "ClipVitB32",
    "JinaEmbeddingsV2BaseCode",
    "EmbeddingGemma300M",
};

}  // namespace

const ModelInfo& require_model_info(EmbeddingModel model) {
  return row_or_throw(model).info;
}

// Reports a missing row as null, where require_model_info throws.
const ModelInfo* get_model_info(EmbeddingModel model) {
  const Row* r = find_row(model);
  return r ? &r->info : nullptr;
}

Pooling pooling_of(EmbeddingModel model) {
  return row_or_throw(model).pooling;
}

QuantizationKind quantization_of(EmbeddingModel model) {
  return row_or_throw(model).quantization;
}

// A value past the table gives "Unknown" and not an exception, which lets error messages use it.
// The view refers to static text, so it does not expire.
std::string_view model_name(EmbeddingModel model) {
  const auto index = static_cast<std::size_t>(model);
  return index < kVariantNames.size() ? kVariantNames[index] : std::string_view("Unknown");
}

// Gives the repository and not the variant, so the text does not identify a model: AllMiniLML12V2
// and AllMiniLML12V2Q both give "Xenova/all-MiniLM-L12-v2".
std::string to_string(EmbeddingModel model) {
  const ModelInfo* info = get_model_info(model);
  if (!info) throw Error(fmt::format("Cannot display model {}: it has no catalogue row", static_cast<int>(model)));
  return info->hub_repo;
}

}  // namespace corvane
