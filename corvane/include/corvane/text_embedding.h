// The runner of one text-embedding model: loads the model's files, ONNX session and
// tokenizer, and turns texts into unit-length vectors of 32-bit floats.
//
//   corvane::TextInitOptions options;
//   options.model_name = corvane::EmbeddingModel::AllMiniLML6V2Q;
//   auto model = corvane::TextEmbedding::try_new(std::move(options));
//   std::vector<std::vector<float>> vectors = model.embed(texts);
//
// Thread safety: `embed` may be called from several threads at once.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "corvane/cache_dir.h"
#include "corvane/embedding_model.h"
#include "corvane/execution_provider.h"

namespace corvane {

struct TextInitOptions {
  std::vector<ExecutionProvider> execution_providers;         // registered in order; none by default
  std::filesystem::path cache_dir = common::get_cache_dir();  // `HF_HOME` replaces it when set
  std::size_t max_length = 512;                               // tokens per text, capped by the model's own maximum
  bool show_download_progress = true;                         // a progress bar on standard error when it is a terminal
  EmbeddingModel model_name = EmbeddingModel::AllMiniLML6V2Q;
};

class TextEmbedding {
 public:
  // Fetches the graph and its extra files into the cache (endpoint `HF_ENDPOINT` or the
  // public hub), creates the ONNX session (all graph optimisations, one intra-op thread per
  // online processor), then fetches the tokenizer files and builds the tokenizer.
  // corvane::Error on any failure; nothing is left half-built, fetched files stay cached.
  [[nodiscard]] static TextEmbedding try_new(TextInitOptions options);

  TextEmbedding(TextEmbedding&&) noexcept;
  TextEmbedding& operator=(TextEmbedding&&) noexcept;
  ~TextEmbedding();

  // One vector per text, in input order. Without `batch_size`, a `Dynamic` model runs all
  // texts at once and the others run batches of 256. corvane::Error on the first failure
  // (encoding, the model run, output choice, pooling); nothing of the call is returned.
  [[nodiscard]] std::vector<std::vector<float>> embed(std::span<const std::string> texts,
                                                      std::optional<std::size_t> batch_size = std::nullopt) const;

  // The number of real tokens (special tokens included, after truncation, padding not
  // counted) each text gives the model, in input order. corvane::Error "Failed to encode
  // the batch." when a text cannot be encoded.
  [[nodiscard]] std::vector<std::size_t> token_counts(std::span<const std::string> texts) const;

  [[nodiscard]] bool needs_token_type_ids() const;
  [[nodiscard]] Pooling pooling() const;
  [[nodiscard]] QuantizationKind quantization() const;

 private:
  struct Impl;
  explicit TextEmbedding(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane
