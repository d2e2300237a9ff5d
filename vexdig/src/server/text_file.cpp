/*
 * Loads a file's bytes through the snapshot reader and lets them out only as valid UTF-8; the
 * optional variant wraps the throwing one.
 */
#include "server/text_file.h"

#include "cache/file_meta_store.h"
#include "common/error.h"
#include "file/utf8.h"

namespace vexdig {

std::string read_text_file(const std::filesystem::path& path) {
  std::string content = read_file_snapshot(path).bytes;
  if (!is_valid_utf8(content)) throw Error("stream did not contain valid UTF-8");
  return content;
}

std::optional<std::string> read_text_if_utf8(const std::filesystem::path& path) {
  try {
    return read_text_file(path);
  } catch (const Error&) {
    // Only vexdig errors become an empty result; others, such as std::bad_alloc, pass through.
    return std::nullopt;
  }
}

}  // namespace vexdig
