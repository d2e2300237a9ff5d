/*
 * Loads ONNX graphs and runs them on batches of token ids. OnnxSession::load sets up the options,
 * creates the session in the shared environment and hands it to the constructor, which reads the
 * input and output names once. run() then relies on those stored names to request the outputs and
 * label the results. Each ModelOutput shares ownership of its ONNX Runtime value, and float_view()
 * gives a view into that value's memory, so the view must not outlive the output's owner.
 */
#include "onnx_session.h"

#include <cpu_provider_factory.h>
#include <fmt/format.h>
#include <onnxruntime_cxx_api.h>
#include <onnxruntime_session_options_config_keys.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "corvane/error.h"
#include "logging/log.h"

namespace corvane::detail {
namespace {

constexpr std::string_view kLogTarget = "corvane::onnx";

// ONNX Runtime's built-in usage telemetry starts with the environment: it matches the
// process's command line with a recursive regular expression (a long argument overflows the
// stack), leaves a log file in /tmp and a database in the home folder, and uploads what it
// gathers. The library reads this variable when the environment is created; it is set
// before main so that no other thread can be reading the environment at that moment.
[[maybe_unused]] const bool telemetry_switched_off = [] { return ::setenv("ORT_DISABLE_TELEMETRY", "1", 1) == 0; }();

// Created on first use; lives until the process ends.
Ort::Env& environment() {
  // A function-local static is initialised once even when several threads arrive together, and
  // sessions share this one environment.
  static Ort::Env env(ORT_LOGGING_LEVEL_ERROR, "corvane");
  return env;
}

// Turns ONNX Runtime's exception into a corvane Error with the same text. An Error thrown inside
// `body`, for example by register_provider, passes through unchanged.
template <typename Body>
auto ort_call(Body&& body) {
  try {
    return body();
  } catch (const Ort::Exception& error) {
    throw Error(error.what());
  }
}

// These names go into ModelOutput::element_type and from there into float_view's message. A type
// without a case is shown by its number, so an unusual output still gives a readable error.
std::string element_type_name(ONNXTensorElementDataType type) {
  switch (type) {
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT: return "float32";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE: return "float64";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16: return "float16";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_BFLOAT16: return "bfloat16";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT8: return "int8";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT8: return "uint8";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT16: return "int16";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32: return "int32";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64: return "int64";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL: return "bool";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_STRING: return "string";
    default: return fmt::format("element type {}", static_cast<int>(type));
  }
}

// Throws the project's own Error, so ort_call does not replace this message with the library's.
Ort::SessionOptions make_options() {
  try {
    return Ort::SessionOptions();
  } catch (const Ort::Exception&) {
    throw Error("expected `session_options_ptr` to not be null");
  }
}

void register_provider(Ort::SessionOptions& options, const ExecutionProvider& provider) {
  // A null status means success; otherwise the caller owns the status and must release it.
  OrtStatus* status = OrtSessionOptionsAppendExecutionProvider_CPU(options, provider.use_arena ? 1 : 0);
  if (status == nullptr) return;
  // The text belongs to the status, so it is copied before the release. Releasing before the throw
  // below keeps the status from leaking on that path.
  const std::string message = Ort::GetApi().GetErrorMessage(status);
  Ort::GetApi().ReleaseStatus(status);
  if (provider.error_on_failure) throw Error(fmt::format("Failed to register the CPU execution provider: {}", message));
  // A provider that does not insist on success is skipped, and loading goes on with the remaining
  // ones.
  logging::warn(kLogTarget, "Skipping the CPU execution provider: {}", message);
}

std::vector<std::string> names_of(const Ort::Session& session, bool inputs) {
  Ort::AllocatorWithDefaultOptions allocator;
  const std::size_t count = inputs ? session.GetInputCount() : session.GetOutputCount();
  std::vector<std::string> names;
  names.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // The allocated name is a temporary that lives to the end of this statement, long enough for
    // emplace_back to copy it into a string.
    names.emplace_back(inputs ? session.GetInputNameAllocated(i, allocator).get()
                              : session.GetOutputNameAllocated(i, allocator).get());
  }
  return names;
}

}  // namespace

// Defined here and only declared in the header, which keeps ONNX Runtime's headers out of
// everything that includes it. The session starts empty and is filled in by load().
struct OnnxSession::Impl {
  Ort::Session session{nullptr};
};

TensorView ModelOutput::float_view() const {
  if (floats == nullptr) {
    throw Error(fmt::format("Cannot read output \"{}\" as a tensor of 32-bit floats: its element type is {}", name,
                            element_type));
  }
  // The element count is the product of the dimensions: shape [2, 3, 4] gives 24. An empty shape,
  // a scalar, gives 1, and a zero dimension gives an empty view.
  std::size_t count = 1;
  for (const std::int64_t d : shape) count *= static_cast<std::size_t>(d);
  return TensorView{std::span<const float>(floats, count), shape};
}

std::size_t online_processors() {
  // sysconf can return -1 without touching errno, so it is cleared first to keep an older error
  // out of the message.
  errno = 0;
  const long count = sysconf(_SC_NPROCESSORS_ONLN);
  if (count < 0) throw Error(fmt::format("Could not count the processors: {}", std::strerror(errno)));
  if (count == 0) throw Error("the number of hardware threads is not known for the target platform");
  return static_cast<std::size_t>(count);
}

// The session must already be loaded, since its names are read here.
OnnxSession::OnnxSession(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
  ort_call([&] {
    input_names_ = names_of(impl_->session, true);
    output_names_ = names_of(impl_->session, false);
  });
}
// The moves and the destructor are defaulted here rather than in the header because unique_ptr
// needs the complete Impl to delete it.
OnnxSession::OnnxSession(OnnxSession&&) noexcept = default;
OnnxSession& OnnxSession::operator=(OnnxSession&&) noexcept = default;
OnnxSession::~OnnxSession() = default;

OnnxSession OnnxSession::load(const std::filesystem::path& graph, std::size_t intra_op_threads,
                              std::span<const ExecutionProvider> providers, Spinning spinning) {
  auto impl = std::make_unique<Impl>();
  ort_call([&] {
    Ort::Env& env = environment();
    // Everything set on the options has to be in place before the session is created from them
    // below. The order of `providers` is the order of registration.
    Ort::SessionOptions options = make_options();
    for (const ExecutionProvider& provider : providers) register_provider(options, provider);
    options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
    // Zero leaves the number of threads to ONNX Runtime.
    options.SetIntraOpNumThreads(static_cast<int>(intra_op_threads));
    options.AddConfigEntry(kOrtSessionOptionsConfigAllowIntraOpSpinning, spinning == Spinning::On ? "1" : "0");
    impl->session = Ort::Session(env, graph.c_str(), options);
  });
  return OnnxSession(std::move(impl));
}

bool OnnxSession::has_input(std::string_view name) const {
  return std::find(input_names_.begin(), input_names_.end(), name) != input_names_.end();
}

std::vector<ModelOutput> OnnxSession::run(const ModelInputs& inputs, bool with_token_type_ids) const {
  return ort_call([&] {
    const auto memory = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault);
    const std::array<std::int64_t, 2> shape{static_cast<std::int64_t>(inputs.batch),
                                            static_cast<std::int64_t>(inputs.sequence)};
    // Wraps a vector as a [batch, sequence] tensor without copying it. The vector must hold batch
    // * sequence values, 10 for a batch of 2 and a sequence of 5, and must stay alive and
    // unchanged until the run returns.
    const auto tensor = [&](const std::vector<std::int64_t>& values) {
      // ONNX Runtime reads inputs without writing them.
      return Ort::Value::CreateTensor<std::int64_t>(memory, const_cast<std::int64_t*>(values.data()), values.size(),
                                                    shape.data(), shape.size());
    };
    std::vector<Ort::Value> values;
    // `names` and `values` are matched by position, so each name needs its tensor pushed in the
    // same order.
    std::vector<const char*> names = {"input_ids", "attention_mask"};
    values.push_back(tensor(inputs.input_ids));
    values.push_back(tensor(inputs.attention_mask));
    // ONNX Runtime refuses an input name the graph does not declare, so this must be set only for
    // graphs that have the input; has_input() can tell.
    if (with_token_type_ids) {
      names.push_back("token_type_ids");
      values.push_back(tensor(inputs.token_type_ids));
    }
    std::vector<const char*> output_names;
    // The pointers refer to the strings in output_names_, which run() does not change.
    for (const std::string& name : output_names_) output_names.push_back(name.c_str());

    // Results come back in the order of the requested names, which lets the loop below pair
    // results[i] with output_names_[i].
    auto results = impl_->session.Run(Ort::RunOptions{nullptr}, names.data(), values.data(), values.size(),
                                      output_names.data(), output_names.size());
    std::vector<ModelOutput> outputs;
    outputs.reserve(results.size());
    for (std::size_t i = 0; i < results.size(); ++i) {
      // Moved to shared ownership so that the float pointer taken below stays valid after
      // `results` is gone, and copies of the ModelOutput can share it.
      auto value = std::make_shared<Ort::Value>(std::move(results[i]));
      ModelOutput output;
      output.name = output_names_[i];
      if (value->IsTensor()) {
        const auto info = value->GetTensorTypeAndShapeInfo();
        output.shape = info.GetShape();
        output.element_type = element_type_name(info.GetElementType());
        // For other element types the pointer stays null, which is what makes float_view() throw.
        if (info.GetElementType() == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) output.floats = value->GetTensorData<float>();
      } else {
        output.element_type = "non-tensor";
      }
      // Handed over last, because the lines above still read from `value`.
      output.owner = std::move(value);
      outputs.push_back(std::move(output));
    }
    return outputs;
  });
}

}  // namespace corvane::detail
