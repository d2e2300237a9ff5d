// The bundled ONNX Runtime library loads and runs a graph.
#include "test_paths.h"

#include <gtest/gtest.h>
#include <onnxruntime_cxx_api.h>

#include <array>
#include <vector>

namespace {

// Calls the ONNX Runtime C++ API directly, without the project's session class, so a failure here
// points to the library or its setup. The environment is declared before the session because it
// has to outlive it.
TEST(OnnxRuntimeSmokeTest, RunsATinyGraph) {
  Ort::Env env(ORT_LOGGING_LEVEL_WARNING, "smoke");
  Ort::SessionOptions options;
  options.SetIntraOpNumThreads(1);
  options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
  Ort::Session session(env, (std::string(CORVANE_FIXTURES) + "/tiny_add.onnx").c_str(), options);
  ASSERT_EQ(session.GetInputCount(), 2u);

  std::vector<int64_t> x{1, 2, 3}, y{10, 20, 30};
  const std::array<int64_t, 1> shape{3};
  const auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  // These tensors wrap the memory of x and y without copying, so both vectors must stay alive and
  // unchanged until Run returns.
  std::array<Ort::Value, 2> inputs{
      Ort::Value::CreateTensor<int64_t>(memory, x.data(), x.size(), shape.data(), shape.size()),
      Ort::Value::CreateTensor<int64_t>(memory, y.data(), y.size(), shape.data(), shape.size())};
  const char* input_names[] = {"x", "y"};
  const char* output_names[] = {"out"};
  auto outputs = session.Run(Ort::RunOptions{nullptr}, input_names, inputs.data(), 2, output_names, 1);
  ASSERT_EQ(outputs.size(), 1u);
  const int64_t* out = outputs[0].GetTensorData<int64_t>();
  // Elementwise sums: 1 + 10, 2 + 20 and 3 + 30.
  EXPECT_EQ(std::vector<int64_t>(out, out + 3), (std::vector<int64_t>{11, 22, 33}));
}

}  // namespace
