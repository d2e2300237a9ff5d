// The one module that talks to ONNX Runtime: the process-wide environment, sessions
// created from a graph file, and runs with named 64-bit integer inputs. Outputs come back
// as plain views so that everything after the run works on ordinary arrays. ONNX Runtime
// failures are thrown as corvane::Error with ONNX Runtime's message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/execution_provider.h"
#include "pooling.h"

namespace corvane::detail {

// One batch of model inputs, row-major [batch, sequence].
struct ModelInputs {
  std::size_t batch = 0;
  std::size_t sequence = 0;
  std::vector<std::int64_t> input_ids;
  std::vector<std::int64_t> attention_mask;
  std::vector<std::int64_t> token_type_ids;
};

// One output of a run; keeps the ONNX Runtime value alive.
struct ModelOutput {
  std::string name;
  std::vector<std::int64_t> shape;
  std::string element_type;       // "float32", "int64", ... or "non-tensor"
  const float* floats = nullptr;  // set only for float32 tensors
  std::shared_ptr<const void> owner;

  // The output as floats; corvane::Error when its element type is another.
  [[nodiscard]] TensorView float_view() const;
};

// The number of online processors; corvane::Error when it cannot be told.
[[nodiscard]] std::size_t online_processors();

// Whether the intra-operator threads spin while they wait for work. Spinning threads take
// processors from everything else that runs, including the next step of the same run.
enum class Spinning { Off, On };

// A loaded graph. Runs may happen from several threads at once.
class OnnxSession {
 public:
  // Graph optimisation at the highest level, `intra_op_threads` threads that spin or not,
  // the providers registered in order.
  [[nodiscard]] static OnnxSession load(const std::filesystem::path& graph, std::size_t intra_op_threads,
                                        std::span<const ExecutionProvider> providers,
                                        Spinning spinning = Spinning::Off);
  OnnxSession(OnnxSession&&) noexcept;
  OnnxSession& operator=(OnnxSession&&) noexcept;
  ~OnnxSession();

  [[nodiscard]] const std::vector<std::string>& input_names() const { return input_names_; }
  [[nodiscard]] const std::vector<std::string>& output_names() const { return output_names_; }
  [[nodiscard]] bool has_input(std::string_view name) const;

  // Runs with "input_ids", "attention_mask" and, when `with_token_type_ids`,
  // "token_type_ids"; gives every output in session order. The inputs are read in place.
  [[nodiscard]] std::vector<ModelOutput> run(const ModelInputs& inputs, bool with_token_type_ids) const;

 private:
  struct Impl;
  explicit OnnxSession(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  std::vector<std::string> input_names_;
  std::vector<std::string> output_names_;
};

}  // namespace corvane::detail
