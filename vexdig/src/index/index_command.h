// The `index` command: builds a project's store from nothing.
#pragma once

#include <optional>
#include <string>

#include "embed/model_type.h"

namespace vexdig {

// Indexes the project at `path` (absent: "."), `model` absent meaning the default model.
// Blocks until done; throws vexdig::Error on failure.
void run_index(const std::optional<std::string>& path, bool dry_run, bool force, std::optional<ModelType> model);

}  // namespace vexdig
