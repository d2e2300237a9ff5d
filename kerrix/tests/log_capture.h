// The engine's log records of a test binary. The process logger is installed once, for
// every "kerrix" target at debug level, into a temporary file.
#pragma once

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "logging/log.h"

namespace kerrix::testing_support {

// "LEVEL target: message" of every record written since the last call.
inline std::vector<std::string> take_log_records() {
  static std::FILE* out = [] {
    std::FILE* file = std::tmpfile();
    logging::install({.filter = *logging::Filter::parse("kerrix=debug"), .ansi_colors = false, .output = file});
    return file;
  }();
  static long consumed = 0;
  std::fflush(out);
  std::fseek(out, consumed, SEEK_SET);
  std::vector<std::string> records;
  static char line[1 << 16];
  static const std::regex record(R"(\S+ +(\w+) (\S+): (.*)\n?)");
  while (std::fgets(line, sizeof line, out) != nullptr) {
    std::cmatch match;
    if (std::regex_match(line, match, record))
      records.push_back(match[1].str() + " " + match[2].str() + ": " + match[3].str());
  }
  consumed = std::ftell(out);
  return records;
}

}  // namespace kerrix::testing_support
