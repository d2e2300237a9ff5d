// The test that keeps non-text files out of the index, made on the first bytes of a file.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace vexdig {

// How many bytes of a file the test reads (in one read).
inline constexpr std::size_t kBinaryProbeBytes = 8192;

// Binary when the bytes hold a 0 byte, or when more than 30 per cent of them are control
// or non-ASCII bytes (below 32 or above 126, tab, line feed and carriage return left out)
// and, in addition, more than 80 per cent are, or the bytes are not valid UTF-8 as a whole.
// No bytes is text.
[[nodiscard]] bool is_binary_content(std::string_view bytes);

// `is_binary_content` of the first read of at most kBinaryProbeBytes bytes of `path`. A file
// that cannot be opened or read counts as text (whoever reads it later meets the error).
[[nodiscard]] bool is_binary_file(const std::filesystem::path& path);
// The same test on an open file, read from its current offset.
[[nodiscard]] bool is_binary_descriptor(int fd);
// The same, setting `bytes_read` to what the read returned (-1 when it failed).
[[nodiscard]] bool is_binary_descriptor(int fd, ssize_t& bytes_read);

}  // namespace vexdig
