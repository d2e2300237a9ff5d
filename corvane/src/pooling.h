// Turning model outputs into one unit-length vector per text: choosing the output that
// holds the embeddings, pooling token vectors, and L2 normalisation. Works on plain
// arrays; nothing here touches ONNX Runtime.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "corvane/embedding_model.h"

namespace corvane::detail {

// A row-major float tensor owned elsewhere.
struct TensorView {
  std::span<const float> data;
  std::span<const std::int64_t> shape;
};

// A row-major [rows, cols] array.
struct Matrix {
  std::size_t rows = 0;
  std::size_t cols = 0;
  std::vector<float> data;
};

// The position of the output holding the embeddings among `names` (session order).
// Without a choice: the only output, else the first "text_embeds", else the first
// "last_hidden_state", else the first "sentence_embedding". corvane::Error "No suitable
// output found in the outputs. Available outputs: [\"a\", \"b\"]" when none fits.
[[nodiscard]] std::size_t choose_output(std::span<const std::string> names, const std::optional<OutputChoice>& choice);

// Cls: a 2-D output as it is; a 3-D [batch, sequence, dim] output gives the vector at
// sequence position 0. Mean: a 2-D output as it is; a 3-D output gives the mean of the
// token vectors weighted by `mask` ([mask_shape[0], mask_shape[1]] = [batch, sequence]);
// a text whose mask is all zero gives the zero vector. Errors: "Invalid output shape: [..].
// Expected 2D or 3D tensor." and "Could not broadcast attention mask from [..] to [..]".
[[nodiscard]] Matrix pool(const TensorView& output, Pooling pooling, std::span<const std::int64_t> mask,
                          std::span<const std::int64_t> mask_shape);

// Divides each row by (its L2 norm + 1e-12), accumulating the squares in 32-bit floats.
void normalize_rows(Matrix& matrix);

// "[2, 7, 384]".
[[nodiscard]] std::string shape_text(std::span<const std::int64_t> shape);

}  // namespace corvane::detail
