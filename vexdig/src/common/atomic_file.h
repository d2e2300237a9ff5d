// Replacing a file so that a crash leaves either its old or its new content, never a mix.
//
//   write_file_atomically(store_dir / "metadata.json", text);
#pragma once

#include <filesystem>
#include <string_view>

namespace vexdig {

// Writes `bytes` to a uniquely named temporary file beside `target`, flushes it to disk,
// renames it over `target` and flushes the folder so the rename itself is durable. Throws
// vexdig::Error "<path>: <system message>" on failure; the temporary file is removed then
// and `target` keeps its old content.
void write_file_atomically(const std::filesystem::path& target, std::string_view bytes);

}  // namespace vexdig
