/*
 * Draws a one-line progress bar on standard error by rewriting the same line in place. State
 * changes go through draw, which does nothing when standard error is no terminal or the bar has
 * finished, and skips unforced calls that follow the last drawing too closely. render builds the
 * text from its arguments alone.
 */
#include "index/progress_bar.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "common/style.h"

namespace vexdig {
namespace {

constexpr std::uint64_t kWidth = 40;
constexpr auto kRedrawInterval = std::chrono::milliseconds(50);

std::optional<std::string_view> env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::nullopt : std::optional<std::string_view>(value);
}

}  // namespace

// colored_ is computed from visible_, which works because members are initialised in declaration
// order and visible_ is declared first.
ProgressBar::ProgressBar(std::uint64_t length)
    : length_(length),
      started_(std::chrono::steady_clock::now()),
      visible_(::isatty(STDERR_FILENO) == 1),
      colored_(colors_enabled_for(env("CLICOLOR_FORCE"), env("NO_COLOR"), env("CLICOLOR"), visible_)) {}

void ProgressBar::set_message(std::string message) {
  message_ = std::move(message);
  draw(false);
}

void ProgressBar::inc(std::uint64_t delta) {
  position_ += delta;
  draw(false);
}

void ProgressBar::finish_with_message(std::string message) {
  message_ = std::move(message);
  position_ = length_;
  draw(true);
  // draw leaves the cursor on the bar's line, so the line end is added here, once: finished_ keeps
  // a second call from printing.
  if (visible_ && !finished_) std::fputc('\n', stderr);
  finished_ = true;
}

void ProgressBar::draw(bool force) {
  if (!visible_ || finished_) return;
  const auto now = std::chrono::steady_clock::now();
  if (!force && now - last_draw_ < kRedrawInterval) return;
  last_draw_ = now;
  // The carriage return goes back to the line's start, and ESC[K clears what a longer earlier
  // message left behind.
  fmt::print(stderr, "\r{}\x1b[K", render(now - started_, position_, length_, message_, colored_));
  std::fflush(stderr);
}

std::string ProgressBar::render(std::chrono::nanoseconds elapsed, std::uint64_t position, std::uint64_t length,
                                const std::string& message, bool colored) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
  // Eighths of cells done; a partly done cell is drawn by how far it got.
  const double fraction = length == 0 ? 1.0 : static_cast<double>(std::min(position, length)) / length;
  // For 5 of 16, 0.3125 * 320 gives 100 eighths: 12 full cells, a "▒" for the remaining 4, then 27
  // blanks, 40 cells in all.
  const auto done_eighths = static_cast<std::uint64_t>(fraction * kWidth * 8);
  const std::uint64_t full = done_eighths / 8;
  std::string done;
  for (std::uint64_t i = 0; i < full; ++i) done += "█";
  std::string rest;
  // A full bar has no partial cell; without this test the unsigned kWidth - full - 1 would wrap
  // around.
  if (full < kWidth) {
    static constexpr std::string_view kPartial[] = {" ", "░", "░", "▒", "▒", "▓", "▓", "▓"};
    rest += kPartial[done_eighths % 8];
    rest.append(kWidth - full - 1, ' ');
  }
  const std::string bar = colored ? fmt::format("\x1b[36m{}\x1b[0m\x1b[34m{}\x1b[0m", done, rest) : done + rest;
  return fmt::format("[{:02}:{:02}:{:02}] {} {}/{} {}", seconds / 3600, seconds / 60 % 60, seconds % 60, bar, position,
                     length, message);
}

}  // namespace vexdig
