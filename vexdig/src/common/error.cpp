/*
 * Builds the flat list of causes as errors are wrapped and turns it into the text shown to the
 * user.
 */
#include "common/error.h"

#include <fmt/format.h>

#include <cstring>

namespace vexdig {

Error::Error(std::string context, const std::exception& cause) : message_(std::move(context)) {
  causes_.emplace_back(cause.what());
  if (const auto* inner = dynamic_cast<const Error*>(&cause)) {
    // Wrapping an Error "B" that has cause "C" in context "A" gives message "A" with causes "B"
    // and "C".
    causes_.insert(causes_.end(), inner->causes_.begin(), inner->causes_.end());
  }
}

void throw_system_error(const std::filesystem::path& path, int error) {
  throw Error(path.string() + ": " + std::strerror(error));
}

std::string Error::report() const {
  std::string text = fmt::format("Error: {}\n", message_);
  if (causes_.empty()) return text;
  text += "\nCaused by:\n";
  for (size_t i = 0; i < causes_.size(); ++i) {
    if (causes_.size() == 1) {
      text += fmt::format("    {}\n", causes_[i]);
    } else {
      // Numbering starts at 0 and is used only for two or more causes.
      text += fmt::format("{:>5}: {}\n", i, causes_[i]);
    }
  }
  return text;
}

}  // namespace vexdig
