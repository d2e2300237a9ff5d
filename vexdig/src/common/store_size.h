// The size that the maintenance and index commands report for a store folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace vexdig {

// The sum of the sizes the file system reports for each entry directly inside `folder`,
// symbolic links not followed and subfolders counted by their own entry, not their
// contents. Throws vexdig::Error "<path>: <system message>" when the folder cannot be
// listed or an entry's status cannot be read.
[[nodiscard]] std::uint64_t store_folder_bytes(const std::filesystem::path& folder);

// `bytes` in mebibytes with exactly two decimals ("1.50").
[[nodiscard]] std::string format_megabytes(std::uint64_t bytes);

}  // namespace vexdig
