// The checks of `vexdig doctor`: the inference runtime, the model cache folder, the
// default model's files and the four grammars.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vexdig::cli {

struct HealthCheck {
  enum class Outcome : std::uint8_t {
    Passed,
    Notice,  // not a failure, but something the user should know
    Failed,
  };
  Outcome outcome = Outcome::Passed;
  std::string text;  // one line, without the leading sign
};

// Runs every check, in order. Reads the environment (CORVANE_CACHE_DIR, HF_HOME) and
// writes at most one short-lived probe file into an existing model cache folder.
[[nodiscard]] std::vector<HealthCheck> run_health_checks();

// Why files cannot be created in `folder`, or nothing when they can. A folder that does
// not exist yet is judged by its nearest existing parent, which must be a writable folder.
[[nodiscard]] std::optional<std::string> folder_write_problem(const std::filesystem::path& folder);

}  // namespace vexdig::cli
