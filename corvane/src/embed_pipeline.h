// The steps of embedding a list of texts, apart from the model and the tokenizer: cutting
// the texts into batches, running every batch, then choosing the output, pooling and
// normalising. The encode and run steps are given as functions.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "corvane/embedding_model.h"
#include "corvane/tokenizer.h"
#include "onnx_session.h"

namespace corvane::detail {

struct EmbedSteps {
  // Tokenises one batch into padded model inputs.
  std::function<ModelInputs(std::span<const std::string> texts)> encode;
  // Runs the model on one batch; outputs in session order.
  std::function<std::vector<ModelOutput>(const ModelInputs& inputs)> run;
};

// Model inputs from a padded batch of encodings: [batch, length of the first encoding],
// token values widened to 64 bits. corvane::Error when the encodings differ in length.
[[nodiscard]] ModelInputs build_inputs(std::span<const Encoding> encodings);

// The requested size when given (corvane::Error when it is 0); otherwise all texts in one
// batch for a `Dynamic` model and 256 for the others.
[[nodiscard]] std::size_t batch_size_for(std::size_t text_count, QuantizationKind quantization,
                                         std::optional<std::size_t> requested);

// One unit vector per text, in input order. Every batch runs before the first is pooled,
// so encoding and run errors come before output-choice and pooling errors; the first error
// ends the call. No texts: no run, an empty result.
[[nodiscard]] std::vector<std::vector<float>> embed_in_batches(std::span<const std::string> texts,
                                                               std::size_t batch_size, const EmbedSteps& steps,
                                                               Pooling pooling,
                                                               const std::optional<OutputChoice>& output_choice);

}  // namespace corvane::detail
