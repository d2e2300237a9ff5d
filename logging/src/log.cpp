/*
 * Keeps one process-wide logger behind an atomic pointer and writes finished lines through spdlog
 * sinks. Installing builds the filter and both sinks first and then publishes them together; from
 * then on the logger is read but not replaced. A record normally passes the filter check, is
 * composed into a single string and goes to the main or the side sink by its target.
 */
#include "logging/log.h"

#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>

namespace logging {
namespace {

using Sink = spdlog::sinks::stdout_sink_base<spdlog::details::console_mutex>;

// Built in one aggregate initialization, so the order of the members must match the order of the
// values in install().
struct Installed {
  Filter filter;
  bool ansi_colors;
  std::unique_ptr<Sink> sink;
  std::vector<std::string> side_targets;
  std::unique_ptr<Sink> side_sink;

  [[nodiscard]] Sink& sink_for(std::string_view target) const {
    // Plain prefix match, and an empty prefix would send every record to the side sink.
    for (const std::string& prefix : side_targets) {
      if (target.starts_with(prefix)) return *side_sink;
    }
    return *sink;
  }
};

std::unique_ptr<Sink> line_sink(std::FILE* output) {
  auto sink = std::make_unique<Sink>(output);
  // The record line is composed here; the sink only writes and flushes it whole.
  sink->set_formatter(std::make_unique<spdlog::pattern_formatter>("%v", spdlog::pattern_time_type::utc, "\n"));
  return sink;
}

std::once_flag g_once;
// Null until install() succeeds, which makes logging before that a cheap no-op. The object is
// never deleted, so threads may still log while the process exits.
std::atomic<const Installed*> g_logger{nullptr};

std::string_view level_color(Level level) {
  switch (level) {
    case Level::Error: return "\x1b[31m";
    case Level::Warn: return "\x1b[33m";
    case Level::Info: return "\x1b[32m";
    case Level::Debug: return "\x1b[34m";
    case Level::Trace: return "\x1b[35m";
    case Level::Off: break;
  }
  return "";
}

std::string timestamp() {
  const auto now = std::chrono::system_clock::now();
  // The remainder leaves the microseconds within the current second; 1234 prints as .001234
  // because of the zero padding below.
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1000000;
  const std::time_t secs = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return fmt::format("{}.{:06}Z", buf, micros);
}

}  // namespace

bool install(Options options) {
  bool installed = false;
  std::call_once(g_once, [&] {
    // The release store pairs with the acquire loads below: a thread that sees the pointer also
    // sees the complete filter and sinks.
    g_logger.store(new Installed{std::move(options.filter), options.ansi_colors, line_sink(options.output),
                                 std::move(options.side_targets), line_sink(options.side_output)},
                   std::memory_order_release);
    // Runs only in the call that wins the once flag, so later calls return false and their options
    // are dropped.
    installed = true;
  });
  return installed;
}

bool enabled(std::string_view target, Level level) {
  const Installed* logger = g_logger.load(std::memory_order_acquire);
  return logger != nullptr && logger->filter.enabled(target, level);
}

// The filter is not consulted here; log() asks enabled() first, and a direct call writes
// regardless of level.
void write(std::string_view target, Level level, std::string_view message) {
  const Installed* logger = g_logger.load(std::memory_order_acquire);
  if (logger == nullptr) return;
  std::string line;
  const std::string_view name = level_name(level);
  if (logger->ansi_colors) {
    // The level is padded to five characters inside its colour codes, so INFO and ERROR line up
    // without the invisible bytes being counted.
    line = fmt::format("\x1b[2m{}\x1b[0m {}{:>5}\x1b[0m \x1b[2m{}:\x1b[0m {}", timestamp(), level_color(level), name,
                       target, message);
  } else {
    line = fmt::format("{} {:>5} {}: {}", timestamp(), name, target, message);
  }
  // The message only refers to `target` and `line`, which must outlive the log call. The level
  // passed is a fixed one: the pattern prints the text alone, and the real level is already in the
  // line.
  spdlog::details::log_msg msg(spdlog::string_view_t(target.data(), target.size()), spdlog::level::info,
                               spdlog::string_view_t(line.data(), line.size()));
  Sink& sink = logger->sink_for(target);
  sink.log(msg);
  // Flushed per record, so lines are not left in the buffer if the program ends abruptly.
  sink.flush();
}

}  // namespace logging
