/*
 * Embeds texts in two passes joined by a list of BatchResult. The first pass encodes and runs each
 * batch and keeps its outputs, mask and shape; the second turns them into vectors. The outputs of
 * all batches are in memory together, so memory grows with the number of texts.
 */
#include "embed_pipeline.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "corvane/error.h"

namespace corvane::detail {
namespace {

constexpr std::size_t kDefaultBatchSize = 256;

struct BatchResult {
  std::vector<ModelOutput> outputs;
  std::vector<std::int64_t> attention_mask;
  std::array<std::int64_t, 2> mask_shape{};
};

}  // namespace

ModelInputs build_inputs(std::span<const Encoding> encodings) {
  ModelInputs inputs;
  inputs.batch = encodings.size();
  inputs.sequence = encodings.empty() ? 0 : encodings.front().size();
  // The buffers are flat and row-major: with 2 encodings of 3 tokens, total is 6 and the second
  // encoding fills positions 3 to 5.
  const std::size_t total = inputs.batch * inputs.sequence;
  inputs.input_ids.reserve(total);
  inputs.attention_mask.reserve(total);
  inputs.token_type_ids.reserve(total);
  for (std::size_t i = 0; i < encodings.size(); ++i) {
    const Encoding& encoding = encodings[i];
    // A row of another length would shift all later rows in the flat buffers, so its three lists
    // are checked before any is appended.
    if (encoding.ids.size() != inputs.sequence || encoding.type_ids.size() != inputs.sequence ||
        encoding.attention_mask.size() != inputs.sequence) {
      throw Error(fmt::format("Array shape error: encoding {} has {} tokens where the batch shape [{}, {}] needs {}", i,
                              encoding.ids.size(), inputs.batch, inputs.sequence, inputs.sequence));
    }
    inputs.input_ids.insert(inputs.input_ids.end(), encoding.ids.begin(), encoding.ids.end());
    inputs.attention_mask.insert(inputs.attention_mask.end(), encoding.attention_mask.begin(),
                                 encoding.attention_mask.end());
    inputs.token_type_ids.insert(inputs.token_type_ids.end(), encoding.type_ids.begin(), encoding.type_ids.end());
  }
  return inputs;
}

std::size_t batch_size_for(std::size_t text_count, QuantizationKind quantization,
                           std::optional<std::size_t> requested) {
  if (requested) {
    if (*requested == 0) throw Error("The batch size must be at least 1");
    return *requested;
  }
  // The max keeps the size at 1 for an empty list. With 600 texts, a Dynamic model gets one batch
  // of 600; the others get 256, 256 and 88.
  return quantization == QuantizationKind::Dynamic ? std::max<std::size_t>(text_count, 1) : kDefaultBatchSize;
}

// batch_size must be at least 1, as batch_size_for ensures, because the first loop advances by it.
std::vector<std::vector<float>> embed_in_batches(std::span<const std::string> texts, std::size_t batch_size,
                                                 const EmbedSteps& steps, Pooling pooling,
                                                 const std::optional<OutputChoice>& output_choice) {
  std::vector<BatchResult> batches;
  for (std::size_t start = 0; start < texts.size(); start += batch_size) {
    ModelInputs inputs = steps.encode(texts.subspan(start, std::min(batch_size, texts.size() - start)));
    BatchResult result;
    result.outputs = steps.run(inputs);
    result.mask_shape = {static_cast<std::int64_t>(inputs.batch), static_cast<std::int64_t>(inputs.sequence)};
    // The move empties the mask in inputs, so it has to follow the run that receives them.
    result.attention_mask = std::move(inputs.attention_mask);
    batches.push_back(std::move(result));
  }

  std::vector<std::vector<float>> vectors;
  vectors.reserve(texts.size());
  std::vector<std::string> names;
  for (const BatchResult& batch : batches) {
    names.clear();
    // names keeps the order of outputs, so the index from choose_output fits both.
    for (const ModelOutput& output : batch.outputs) names.push_back(output.name);
    const ModelOutput& chosen = batch.outputs[choose_output(names, output_choice)];
    Matrix pooled = pool(chosen.float_view(), pooling, batch.attention_mask, batch.mask_shape);
    // Another number of rows would break the pairing of vector i with text i.
    if (pooled.rows != static_cast<std::size_t>(batch.mask_shape[0])) {
      throw Error(fmt::format("The model output \"{}\" holds {} vectors for a batch of {} texts", chosen.name,
                              pooled.rows, batch.mask_shape[0]));
    }
    normalize_rows(pooled);
    for (std::size_t r = 0; r < pooled.rows; ++r) {
      // Row r starts at r * cols: with 384 columns, row 2 covers 768 up to but excluding 1152.
      const auto begin = pooled.data.begin() + static_cast<std::ptrdiff_t>(r * pooled.cols);
      vectors.emplace_back(begin, begin + static_cast<std::ptrdiff_t>(pooled.cols));
    }
  }
  return vectors;
}

}  // namespace corvane::detail
