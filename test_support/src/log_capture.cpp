/*
 * Sends the process logger into one temporary file and, on each call, scans only what was written
 * since the previous call for records of one target.
 */
#include "test_support/log_capture.h"

#include <cstdio>
#include <regex>

#include "logging/log.h"

namespace test_support {

std::vector<std::string> take_log_messages(std::string_view directive, std::string_view target) {
  // The initializer runs once, so directive takes effect on the first call only and is ignored
  // afterwards.
  static std::FILE* const out = [&] {
    std::FILE* file = std::tmpfile();
    logging::install({.filter = *logging::Filter::parse(directive), .ansi_colors = false, .output = file});
    return file;
  }();
  static long consumed = 0;
  std::fflush(out);
  std::fseek(out, consumed, SEEK_SET);
  // Steps over the timestamp, then captures the level and the message.
  const std::regex record(R"(\S+ +(\w+) )" + std::string(target) + R"(: (.*)\n?)");
  std::vector<std::string> messages;
  char line[4096];
  while (std::fgets(line, sizeof line, out) != nullptr) {
    std::cmatch match;
    if (std::regex_match(line, match, record)) messages.push_back(match[1].str() + " " + match[2].str());
  }
  consumed = std::ftell(out);
  return messages;
}

}  // namespace test_support
