/*
 * Loads an embedding model with its tokenizer and turns texts into vectors. try_new gathers the
 * files, session, tokenizer and model settings into one Impl; embed then supplies encoding and
 * inference as two steps to embed_in_batches, which gets the pooling and output choice as well.
 * token_counts uses the tokenizer alone and does not run the model.
 */
#include "corvane/text_embedding.h"

#include <algorithm>
#include <cstdint>

#include "corvane/error.h"
#include "corvane/tokenizer.h"
#include "embed_pipeline.h"
#include "logging/log.h"
#include "model_files.h"
#include "onnx_session.h"

namespace corvane {
namespace {

// Texts encoded at once when only their token counts are wanted.
constexpr std::size_t kCountGroup = 256;

std::vector<Encoding> encode_texts(const Tokenizer& tokenizer, std::span<const std::string> texts) {
  std::vector<Encoding> encodings;
  try {
    encodings = tokenizer.encode_batch(texts, true);
  } catch (const std::exception& error) {
    // Wraps the tokenizer's failure in the library's own error and passes the cause along.
    throw Error("Failed to encode the batch.", error);
  }
  return encodings;
}

}  // namespace

// try_new fills this struct by position, so a change in member order must be made there too.
struct TextEmbedding::Impl {
  Tokenizer tokenizer;
  std::optional<OutputChoice> output_choice;
  detail::OnnxSession session;
  bool needs_token_type_ids;
  Pooling pooling;
  QuantizationKind quantization;
};

// Moving transfers the Impl and leaves the source with a null pointer; a moved-from object may
// only be destroyed or assigned to, since the other methods dereference it.
TextEmbedding::TextEmbedding(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TextEmbedding::TextEmbedding(TextEmbedding&&) noexcept = default;
TextEmbedding& TextEmbedding::operator=(TextEmbedding&&) noexcept = default;
// Defaulted here, where Impl is a complete type, because unique_ptr needs that to delete it.
TextEmbedding::~TextEmbedding() = default;

TextEmbedding TextEmbedding::try_new(TextInitOptions options) {
  const std::size_t threads = detail::online_processors();
  detail::FetchedModel files =
      detail::fetch_embedding_model(options.model_name, options.cache_dir, options.show_download_progress);
  detail::OnnxSession session = detail::OnnxSession::load(files.model_path, threads, options.execution_providers);
  Tokenizer tokenizer = detail::fetch_tokenizer_files(files.repo, options.max_length);

  const ModelInfo& info = require_model_info(options.model_name);
  // Asked once and stored, since the answer depends on the loaded model; it must be read before
  // the session is moved into the Impl below.
  const bool needs_token_type_ids = session.has_input("token_type_ids");
  logging::debug("corvane::embedding", "Loaded {} from {}", model_name(options.model_name), files.model_path.string());
  return TextEmbedding(
      std::make_unique<Impl>(Impl{std::move(tokenizer), info.output_choice, std::move(session), needs_token_type_ids,
                                  pooling_of(options.model_name), quantization_of(options.model_name)}));
}

std::vector<std::vector<float>> TextEmbedding::embed(std::span<const std::string> texts,
                                                     std::optional<std::size_t> batch_size) const {
  const Impl& m = *impl_;
  detail::EmbedSteps steps;
  // The steps hold a reference to the Impl, so they are meant for use within this call only.
  steps.encode = [&m](std::span<const std::string> batch) {
    const std::vector<Encoding> encodings = encode_texts(m.tokenizer, batch);
    if (encodings.empty()) throw Error("Tokenizer returned empty encodings");
    return detail::build_inputs(encodings);
  };
  steps.run = [&m](const detail::ModelInputs& inputs) { return m.session.run(inputs, m.needs_token_type_ids); };
  // The batch size is worked out from the number of texts, the quantization and the caller's
  // optional value.
  return detail::embed_in_batches(texts, detail::batch_size_for(texts.size(), m.quantization, batch_size), steps,
                                  m.pooling, m.output_choice);
}

std::vector<std::size_t> TextEmbedding::token_counts(std::span<const std::string> texts) const {
  std::vector<std::size_t> counts;
  counts.reserve(texts.size());
  // Works in groups to limit how many encodings are held at once: 600 texts are encoded as 256,
  // 256 and 88.
  for (std::size_t start = 0; start < texts.size(); start += kCountGroup) {
    for (const Encoding& encoding :
         encode_texts(impl_->tokenizer, texts.subspan(start, std::min(kCountGroup, texts.size() - start)))) {
      // Counts the mask entries equal to 1 and not the length of the encoding, so positions masked
      // with 0, such as padding, are left out.
      counts.push_back(static_cast<std::size_t>(
          std::count(encoding.attention_mask.begin(), encoding.attention_mask.end(), std::uint32_t{1})));
    }
  }
  return counts;
}

bool TextEmbedding::needs_token_type_ids() const {
  return impl_->needs_token_type_ids;
}
Pooling TextEmbedding::pooling() const {
  return impl_->pooling;
}
QuantizationKind TextEmbedding::quantization() const {
  return impl_->quantization;
}

}  // namespace corvane
