// Reading a project file whole as UTF-8 text.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vexdig {

// The file's content. Throws vexdig::Error with the system's text ("Is a directory (os error
// 21)") or "stream did not contain valid UTF-8".
[[nodiscard]] std::string read_text_file(const std::filesystem::path& path);

// The same, or nothing on any failure.
[[nodiscard]] std::optional<std::string> read_text_if_utf8(const std::filesystem::path& path);

}  // namespace vexdig
