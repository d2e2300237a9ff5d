// Reads back what the code under test logged. The first call installs the process logger
// (once per test program) with the filter `directive`, writing into a temporary file.
//
//   auto messages = test_support::take_log_messages("vexdig::file=debug", "vexdig::file");
//   // {"DEBUG Skipping file: ...", ...}
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace test_support {

// "LEVEL message" of every record of `target` written since the previous call.
std::vector<std::string> take_log_messages(std::string_view directive, std::string_view target);

}  // namespace test_support
