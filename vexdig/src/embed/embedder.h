// The loaded embedding model of a service: runs the package's model over texts in groups
// whose size `VEXDIG_BATCH_SIZE` can set.
//
//   Embedder embedder = Embedder::load(ModelType::default_model());
//   auto vectors = embedder.embed_batch(texts);  // one vector per text, in order
//
// Thread safety: `embed_batch` is const; the embedding service still runs one call at a
// time behind its lock.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "embed/model_type.h"

namespace vexdig {

class Embedder {
 public:
  // One package call: a vector per text, in order. Throws on failure.
  using ModelRun = std::function<std::vector<std::vector<float>>(std::span<const std::string> texts)>;

  // The package's token count of each text, in order. Throws on failure.
  using TokenCounter = std::function<std::vector<std::size_t>(std::span<const std::string> texts)>;

  Embedder(ModelRun run, ModelType model_type, TokenCounter count_tokens = {})
      : run_(std::move(run)), count_tokens_(std::move(count_tokens)), model_type_(model_type) {}

  // Loads `model_type`'s package model from the model cache (downloading what is missing):
  // 512 tokens per text, download progress shown, the CPU provider with its memory arena
  // (a failed registration is skipped). vexdig::Error "Failed to initialize embedding model:
  // ..." with the package's causes.
  [[nodiscard]] static Embedder load(ModelType model_type);

  // One vector per text, in input order, from consecutive groups of
  // `group_size(VEXDIG_BATCH_SIZE)` texts, each one package call (read from the environment
  // on every call). No texts: no model run. vexdig::Error "Failed to generate embeddings:
  // ..." on the first failing group; nothing of the call is returned.
  [[nodiscard]] std::vector<std::vector<float>> embed_batch(std::span<const std::string> texts) const;

  // The number of tokens each text gives the model, in order; nothing when the embedder
  // has no counter or a text does not encode (its model run will report that).
  [[nodiscard]] std::optional<std::vector<std::size_t>> token_counts(std::span<const std::string> texts) const;

  [[nodiscard]] ModelType model_type() const { return model_type_; }

  // The group size for a value of VEXDIG_BATCH_SIZE (nullopt: unset): the model's default
  // when unset, not UTF-8 or 0; 256 when it is not an optional "+" followed by decimal
  // digits that fit 64 bits; else that number.
  [[nodiscard]] static std::size_t group_size(std::optional<std::string_view> variable, ModelType model_type);

 private:
  ModelRun run_;
  TokenCounter count_tokens_;
  ModelType model_type_;
};

}  // namespace vexdig
