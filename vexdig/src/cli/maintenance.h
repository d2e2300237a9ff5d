// The maintenance commands `list`, `stats`, `clear`, `doctor` and `setup`. Each throws
// vexdig::Error on failure; expected stops (no store, a refused confirmation) are messages.
#pragma once

#include <optional>
#include <string>

namespace vexdig::cli {

void run_list();
void run_stats(const std::optional<std::string>& path);
void run_clear(const std::optional<std::string>& path, bool yes);
void run_doctor();
void run_setup(const std::optional<std::string>& model);

}  // namespace vexdig::cli
