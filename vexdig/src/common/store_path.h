// Where a project's store lives: `<canonical project folder>/.vexdig.db`.
//
//   auto store = get_db_path(std::nullopt);  // "/home/me/project/.vexdig.db" when run there
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vexdig {

inline constexpr std::string_view kStoreFolderName = ".vexdig.db";

// The project folder (`path`, or "." when absent) made absolute with symbolic links and
// "."/".." parts resolved by the operating system, joined with the store folder name. Only
// computes the path: the store is neither created nor checked. Throws vexdig::Error with the
// system's message when the folder cannot be resolved ("No such file or directory (os error 2)").
[[nodiscard]] std::filesystem::path get_db_path(const std::optional<std::string>& path);

// The canonical form of `path`, with the same error as `get_db_path`.
[[nodiscard]] std::filesystem::path canonical_folder(const std::string& path);

}  // namespace vexdig
