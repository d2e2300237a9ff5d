/*
 * Turns the raw output of a model run into one vector per batch row. choose_output picks which
 * output to use from the names, pool reduces that output to a matrix, and normalize_rows can then
 * scale the rows to unit length in place. Tensors are row-major, so token s of row b in a [batch,
 * sequence, dim] output starts at (b * sequence + s) * dim.
 */
#include "pooling.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cmath>

#include "corvane/error.h"

namespace corvane::detail {
namespace {

[[noreturn]] void no_suitable_output(std::span<const std::string> names) {
  std::vector<std::string> quoted;
  quoted.reserve(names.size());
  for (const std::string& name : names) quoted.push_back(fmt::format("\"{}\"", name));
  throw Error(fmt::format("No suitable output found in the outputs. Available outputs: [{}]", fmt::join(quoted, ", ")));
}

// When a name occurs twice, the lower index wins.
std::optional<std::size_t> first_named(std::span<const std::string> names, std::string_view wanted) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == wanted) return i;
  }
  return std::nullopt;
}

[[noreturn]] void invalid_shape(std::span<const std::int64_t> shape) {
  throw Error(fmt::format("Invalid output shape: {}. Expected 2D or 3D tensor.", shape_text(shape)));
}

Matrix copy_2d(const TensorView& output) {
  const auto rows = static_cast<std::size_t>(output.shape[0]);
  const auto cols = static_cast<std::size_t>(output.shape[1]);
  return Matrix{rows, cols, std::vector<float>(output.data.begin(), output.data.begin() + rows * cols)};
}

// Takes the vector at position 0 of each sequence. With sequence 4 and dim 3, row 1 is read from
// offset 12 and written to offset 3.
Matrix first_token(const TensorView& output) {
  const auto batch = static_cast<std::size_t>(output.shape[0]);
  const auto sequence = static_cast<std::size_t>(output.shape[1]);
  const auto dim = static_cast<std::size_t>(output.shape[2]);
  Matrix pooled{batch, dim, std::vector<float>(batch * dim)};
  // There is no first token to read, so the rows stay zero.
  if (sequence == 0) return pooled;
  for (std::size_t b = 0; b < batch; ++b) {
    const float* token = output.data.data() + b * sequence * dim;
    std::copy(token, token + dim, pooled.data.begin() + static_cast<std::ptrdiff_t>(b * dim));
  }
  return pooled;
}

// Averages the token vectors of each row, weighted by the mask. Tokens [1, 2], [3, 4], [9, 9] with
// mask 1, 1, 0 give [4, 6] / 2 = [2, 3].
Matrix masked_mean(const TensorView& output, std::span<const std::int64_t> mask,
                   std::span<const std::int64_t> mask_shape) {
  const std::int64_t broadcast_shape[3] = {mask_shape[0], mask_shape[1], 1};
  // A mask dimension of 1 is stretched over the output: [1, 4] applies one mask to every row, and
  // [2, 1] gives each row a single weight for all its tokens.
  const bool fits = (mask_shape[0] == output.shape[0] || mask_shape[0] == 1) &&
                    (mask_shape[1] == output.shape[1] || mask_shape[1] == 1);
  if (!fits) {
    throw Error(fmt::format("Could not broadcast attention mask from {} to {}", shape_text(broadcast_shape),
                            shape_text(output.shape)));
  }
  const auto batch = static_cast<std::size_t>(output.shape[0]);
  const auto sequence = static_cast<std::size_t>(output.shape[1]);
  const auto dim = static_cast<std::size_t>(output.shape[2]);
  // A stretched dimension is read at index 0. For a [2, 4] mask, row 1 and position 2 give index
  // 6.
  const auto mask_at = [&](std::size_t b, std::size_t s) {
    const std::size_t mb = mask_shape[0] == 1 ? 0 : b;
    const std::size_t ms = mask_shape[1] == 1 ? 0 : s;
    return static_cast<float>(mask[mb * static_cast<std::size_t>(mask_shape[1]) + ms]);
  };
  Matrix pooled{batch, dim, std::vector<float>(batch * dim, 0.0f)};
  for (std::size_t b = 0; b < batch; ++b) {
    float* row = pooled.data.data() + b * dim;
    float count = 0.0f;
    for (std::size_t s = 0; s < sequence; ++s) {
      const float weight = mask_at(b, s);
      count += weight;
      // Besides saving work, this keeps a NaN or infinity in a masked token out of the sum, since
      // multiplying it by zero would give NaN.
      if (weight == 0.0f) continue;
      const float* token = output.data.data() + (b * sequence + s) * dim;
      for (std::size_t d = 0; d < dim; ++d) row[d] += token[d] * weight;
    }
    // A row whose mask is all zero stays a zero vector instead of becoming NaN through 0 / 0.
    if (count == 0.0f) count = 1.0f;
    for (std::size_t d = 0; d < dim; ++d) row[d] /= count;
  }
  return pooled;
}

}  // namespace

std::string shape_text(std::span<const std::int64_t> shape) {
  return fmt::format("[{}]", fmt::join(shape, ", "));
}

// Without a choice, a sole output is taken whatever its name; otherwise the preferred names are
// tried in their listed order, not the graph's. For "sentence_embedding", "last_hidden_state" the
// result is index 1.
std::size_t choose_output(std::span<const std::string> names, const std::optional<OutputChoice>& choice) {
  if (!choice) {
    if (names.size() == 1) return 0;
    for (const std::string_view preferred : {"text_embeds", "last_hidden_state", "sentence_embedding"}) {
      if (const auto index = first_named(names, preferred)) return *index;
    }
    no_suitable_output(names);
  }
  if (std::holds_alternative<SingleOutput>(*choice)) {
    if (names.size() == 1) return 0;
  } else if (const auto* by_index = std::get_if<OutputByIndex>(&*choice)) {
    if (by_index->index < names.size()) return by_index->index;
  } else if (const auto index = first_named(names, std::get<OutputNamed>(*choice).name)) {
    return *index;
  }
  // An explicit choice that does not match ends here and never falls back to the preferred names.
  no_suitable_output(names);
}

Matrix pool(const TensorView& output, Pooling pooling, std::span<const std::int64_t> mask,
            std::span<const std::int64_t> mask_shape) {
  // Two dimensions mean one vector per row already, so `pooling` and the mask are ignored.
  if (output.shape.size() == 2) return copy_2d(output);
  if (output.shape.size() != 3) invalid_shape(output.shape);
  return pooling == Pooling::Cls ? first_token(output) : masked_mean(output, mask, mask_shape);
}

void normalize_rows(Matrix& matrix) {
  for (std::size_t r = 0; r < matrix.rows; ++r) {
    float* row = matrix.data.data() + r * matrix.cols;
    float squares = 0.0f;
    for (std::size_t i = 0; i < matrix.cols; ++i) squares += row[i] * row[i];
    // The small term keeps an all-zero row at zero instead of dividing by zero, and is too small
    // to alter an ordinary norm: [3, 4] has norm 5 and becomes [0.6, 0.8].
    const float norm = std::sqrt(squares) + 1e-12f;
    for (std::size_t i = 0; i < matrix.cols; ++i) row[i] /= norm;
  }
}

}  // namespace corvane::detail
