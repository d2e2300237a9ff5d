// Process-wide logging facade with per-module targets. Libraries log through it
// unconditionally; nothing is written until the program installs a logger, and records
// its filter rejects cost one check.
//
//   logging::info("vexdig::file", "Walked {} files", n);
//
// Thread safety: every function may be called from any thread; `install` must happen
// before other threads log.
#pragma once

#include <fmt/format.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "logging/filter.h"

namespace logging {

struct Options {
  Filter filter;
  bool ansi_colors = true;  // colour codes in the level, time stamp and target
  std::FILE* output = stdout;
  // Records whose target starts with one of these go to `side_output` instead, e.g. those
  // of a library whose lines must not mix with a program's output.
  std::vector<std::string> side_targets;
  std::FILE* side_output = stderr;
};

// Installs the process logger; a second call is ignored and returns false.
bool install(Options options);
// True when a logger exists and its filter passes the record.
[[nodiscard]] bool enabled(std::string_view target, Level level);
// Writes one record line: "<RFC 3339 UTC time> <LEVEL> <target>: <message>".
void write(std::string_view target, Level level, std::string_view message);

template <typename... Args>
void log(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (enabled(target, level)) write(target, level, fmt::format(format, std::forward<Args>(args)...));
}
template <typename... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log(Level::Error, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log(Level::Warn, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log(Level::Info, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log(Level::Debug, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void trace(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log(Level::Trace, target, format, std::forward<Args>(args)...);
}

}  // namespace logging
