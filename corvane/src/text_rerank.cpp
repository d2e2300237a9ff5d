/*
 * Scores documents against a query with a reranking model and returns them ranked. Loading fetches
 * the files, opens the session and builds the tokenizer, then stores all of it in an Impl. rerank
 * wraps encoding, inference and score reading in one function for a single batch, and leaves the
 * batching and sorting to rerank_in_batches.
 */
#include "corvane/text_rerank.h"

#include "corvane/error.h"
#include "corvane/hub_client.h"
#include "corvane/tokenizer.h"
#include "embed_pipeline.h"
#include "model_files.h"
#include "onnx_session.h"
#include "rerank_pipeline.h"

namespace corvane {
namespace {

constexpr std::size_t kDefaultRerankBatchSize = 256;

}  // namespace

struct TextRerank::Impl {
  Tokenizer tokenizer;
  detail::OnnxSession session;
  bool needs_token_type_ids;
};

// A moved-from object holds no Impl and must not be used for reranking.
TextRerank::TextRerank(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TextRerank::TextRerank(TextRerank&&) noexcept = default;
TextRerank& TextRerank::operator=(TextRerank&&) noexcept = default;
// unique_ptr needs the complete Impl here to delete it.
TextRerank::~TextRerank() = default;

// Takes the hub endpoint as a parameter, so a caller can load from another server; try_new passes
// the default one.
TextRerank detail::load_text_rerank(RerankInitOptions options, std::string_view endpoint) {
  const std::size_t threads = online_processors();
  FetchedModel files =
      fetch_reranker_model(options.model_name, options.cache_dir, options.show_download_progress, endpoint);
  OnnxSession session = OnnxSession::load(files.model_path, threads, options.execution_providers);
  Tokenizer tokenizer = fetch_tokenizer_files(files.repo, options.max_length);
  // Must come before the session is moved into the Impl.
  const bool needs_token_type_ids = session.has_input("token_type_ids");
  return TextRerank(std::make_unique<TextRerank::Impl>(
      TextRerank::Impl{std::move(tokenizer), std::move(session), needs_token_type_ids}));
}

TextRerank TextRerank::try_new(RerankInitOptions options) {
  return detail::load_text_rerank(std::move(options), kDefaultHubEndpoint);
}

RerankerModelInfo TextRerank::get_model_info(RerankerModel model) {
  return get_reranker_model_info(model);
}

bool TextRerank::needs_token_type_ids() const {
  return impl_->needs_token_type_ids;
}

std::vector<RerankResult> TextRerank::rerank(std::string_view query, std::span<const std::string> documents,
                                             bool return_documents, std::optional<std::size_t> batch_size) const {
  const Impl& m = *impl_;
  const auto score_batch = [&](std::span<const std::string> batch) {
    std::vector<std::pair<std::string, std::string>> pairs;
    pairs.reserve(batch.size());
    // The query is first and the document second in each pair. The query is copied per document
    // because the pairs own their strings.
    for (const std::string& document : batch) pairs.emplace_back(std::string(query), document);
    std::vector<Encoding> encodings;
    try {
      encodings = m.tokenizer.encode_pair_batch(pairs, true);
    } catch (const std::exception& e) {
      throw Error("Failed to encode batch", e);
    }
    if (encodings.empty()) throw Error("Tokenizer returned empty encodings");
    const detail::ModelInputs inputs = detail::build_inputs(encodings);
    // The model outputs are temporaries that live until this statement ends; the scores are copied
    // out into their own vector before that.
    return detail::first_logit_column(m.session.run(inputs, m.needs_token_type_ids), inputs.batch);
  };
  // Only an absent batch size becomes 256; an explicit 0 is passed on and rejected there.
  return detail::rerank_in_batches(documents, batch_size.value_or(kDefaultRerankBatchSize), return_documents,
                                   score_batch);
}

}  // namespace corvane
