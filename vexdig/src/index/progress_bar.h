// The progress bar of the chunking phase, drawn on standard error only when standard error
// is a terminal (so standard output carries only the command's lines):
//
//   [00:00:03] ████████████▓░                            132/400 lexer.rs
//
// Elapsed time, a 40-cell bar (done part cyan, the rest blue), the count, the total and a
// message. Redraws at most every 50 ms, and always when finished; the last state stays on
// screen. Not thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace vexdig {

class ProgressBar {
 public:
  explicit ProgressBar(std::uint64_t length);
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  void set_message(std::string message);
  void inc(std::uint64_t delta = 1);
  // Draws the final state with `message` and ends the line.
  void finish_with_message(std::string message);

  // The bar's line for `position` of `length` after `elapsed`, with or without colour.
  [[nodiscard]] static std::string render(std::chrono::nanoseconds elapsed, std::uint64_t position,
                                          std::uint64_t length, const std::string& message, bool colored);

 private:
  void draw(bool force);

  std::uint64_t length_;
  std::uint64_t position_ = 0;
  std::string message_;
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point last_draw_{};
  bool visible_;  // standard error is a terminal
  bool colored_;
  bool finished_ = false;
};

}  // namespace vexdig
