// Running the built program in end-to-end tests: colour and log variables cleared unless
// the test sets them, the model cache pointed at the offline fixture cache.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "test_support/run_command.h"
#include "test_paths.h"

namespace vexdig_test {

using Env = std::map<std::string, std::optional<std::string>>;

inline test_support::CommandResult run_vexdig(std::vector<std::string> args, const Env& env = {},
                                              std::string input = "",
                                              std::optional<std::filesystem::path> cwd = std::nullopt) {
  test_support::CommandOptions options;
  options.env = {
      {"NO_COLOR", std::nullopt},
      {"CLICOLOR", std::nullopt},
      {"CLICOLOR_FORCE", std::nullopt},
      {"VEXDIG_LOG", std::nullopt},
      {"VEXDIG_BATCH_SIZE", std::nullopt},
      {"CORVANE_CACHE_DIR", CORVANE_MODEL_CACHE},
      {"HF_HOME", std::nullopt},
      {"HF_ENDPOINT", "http://127.0.0.1:9"},  // never the network
  };
  for (const auto& [name, value] : env) options.env[name] = value;
  options.input = std::move(input);
  options.cwd = std::move(cwd);
  options.timeout = std::chrono::seconds(60);
  args.insert(args.begin(), VEXDIG_BINARY);
  return test_support::run_command(args, options);
}

// How often `part` occurs in `text`.
inline std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace vexdig_test
