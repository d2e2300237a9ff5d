// Execution providers a model session can be asked to use, in order of registration.
#pragma once

namespace corvane {

// The build of ONNX Runtime this library links has the CPU provider only.
struct ExecutionProvider {
  enum class Kind { Cpu };
  Kind kind = Kind::Cpu;
  bool use_arena = true;          // the CPU provider's memory arena
  bool error_on_failure = false;  // false: a failed registration is logged and skipped

  [[nodiscard]] static ExecutionProvider cpu(bool use_arena = true) { return {Kind::Cpu, use_arena, false}; }
};

}  // namespace corvane
