/*
 * Draws a byte-count progress line on standard error by rewriting the same terminal line. The
 * constructor settles once whether drawing is on; update drops calls that follow the last draw too
 * closely and hands the rest to draw. Since draw measures elapsed time up to last_draw_, update
 * must set that field first.
 */
#include "progress_bar.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>

namespace corvane::detail {
namespace {

std::string human_bytes(double bytes) {
  static constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int unit = 0;
  // Stops at the last unit, so larger values stay in TiB; 1536 gives "1.50 KiB".
  while (bytes >= 1024.0 && unit < 4) {
    bytes /= 1024.0;
    ++unit;
  }
  return unit == 0 ? fmt::format("{:.0f} {}", bytes, kUnits[unit]) : fmt::format("{:.2f} {}", bytes, kUnits[unit]);
}

}  // namespace

ProgressBar::ProgressBar(std::string label, bool enabled)
    : label_(std::move(label)),
      active_(enabled && isatty(STDERR_FILENO) == 1),
      start_(std::chrono::steady_clock::now()) {}

ProgressBar::~ProgressBar() {
  // Moves off the bar's line, and only if one was drawn.
  if (drawn_) std::fputc('\n', stderr);
}

void ProgressBar::update(std::uint64_t done, std::uint64_t total) {
  if (!active_) return;
  const auto now = std::chrono::steady_clock::now();
  // The finishing call skips the 100 ms limit, so the last state is shown.
  const bool finished = total != 0 && done >= total;
  if (drawn_ && !finished && now - last_draw_ < std::chrono::milliseconds(100)) return;
  last_draw_ = now;
  draw(done, total);
}

void ProgressBar::draw(std::uint64_t done, std::uint64_t total) {
  constexpr int kWidth = 30;
  const double seconds = std::chrono::duration<double>(last_draw_ - start_).count();
  const std::string rate = seconds > 0 ? human_bytes(static_cast<double>(done) / seconds) + "/s" : "";
  std::string line;
  if (total != 0) {
    const double fraction = static_cast<double>(done) / static_cast<double>(total);
    // Rounds down: 50 of 200 gives 7.5, so 7 '#' and 23 '-'.
    const int filled = static_cast<int>(fraction * kWidth);
    line = fmt::format("\r{} [{}{}] {} / {} {}", label_, std::string(filled, '#'), std::string(kWidth - filled, '-'),
                       human_bytes(static_cast<double>(done)), human_bytes(static_cast<double>(total)), rate);
  } else {
    line = fmt::format("\r{} {} {}", label_, human_bytes(static_cast<double>(done)), rate);
  }
  // Erases what a longer previous line left to the right.
  line += "\x1b[K";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  drawn_ = true;
}

}  // namespace corvane::detail
