// A one-line download progress bar on standard error, drawn only when standard error is a
// terminal; otherwise every call does nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace corvane::detail {

class ProgressBar {
 public:
  // `enabled` false, or standard error not a terminal, gives a bar that never draws.
  ProgressBar(std::string label, bool enabled);
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // `total` is 0 when the length is not known. Redraws at most ten times a second.
  void update(std::uint64_t done, std::uint64_t total);

 private:
  void draw(std::uint64_t done, std::uint64_t total);

  std::string label_;
  bool active_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_draw_;
};

}  // namespace corvane::detail
