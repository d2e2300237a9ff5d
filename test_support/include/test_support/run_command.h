// Runs a program as a child process with given arguments, environment changes and
// standard input, and collects its exit status and both outputs. For end-to-end tests.
//
//   auto result = test_support::run_command({"vexdig", "--version"});
//   EXPECT_EQ(result.status, 0);
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

struct CommandResult {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;  // standard output
  std::string err;  // standard error
  int pid = -1;     // the child's process id
};

struct CommandOptions {
  // Variables set (value) or removed (nullopt) in the child's copy of this environment.
  std::map<std::string, std::optional<std::string>> env;
  std::string input;  // written to the child's standard input, which is then closed
  std::optional<std::filesystem::path> cwd;
  std::chrono::seconds timeout{120};  // the child is killed after this and status is 137
};

CommandResult run_command(const std::vector<std::string>& argv, const CommandOptions& options = {});

}  // namespace test_support
