// The exact text of "file_meta.json" (docs/file_meta_json.md) and its strict reading.
#pragma once

#include <string>
#include <string_view>

#include "cache/file_meta_store.h"

namespace vexdig {

// Pretty JSON: two-space indentation, one member or element per line, "{}" and "[]" for
// empty ones, members in declaration order, no final line break.
[[nodiscard]] std::string encode_file_meta(const FileMetaStore& store);

// Parses the text of "file_meta.json". Members may come in any order and unknown ones are
// skipped; all are required except "last_full_index". A member given twice (at the top or
// in a file record), a wrong type, a negative number, a fraction or a value out of range
// fails with vexdig::Error naming what and where ("... at line L column C"). A path given
// twice in "files" keeps its later record.
[[nodiscard]] FileMetaStore decode_file_meta(std::string_view text);

}  // namespace vexdig
