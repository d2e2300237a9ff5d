/*
 * Chains errors: causes_ runs from the nearest cause to the deepest, and a wrapped Error passes on
 * its kind.
 */
#include "corvane/error.h"

namespace corvane {

Error::Error(std::string context, const std::exception& cause) : message_(std::move(context)) {
  causes_.emplace_back(cause.what());
  if (const auto* inner = dynamic_cast<const Error*>(&cause)) {
    causes_.insert(causes_.end(), inner->causes_.begin(), inner->causes_.end());
    kind_ = inner->kind_;
  }
}

}  // namespace corvane
