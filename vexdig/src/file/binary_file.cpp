#include "file/binary_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "file/utf8.h"

namespace vexdig {

bool is_binary_content(std::string_view bytes) {
  if (bytes.empty()) return false;
  if (std::memchr(bytes.data(), 0, bytes.size()) != nullptr) return true;
  std::size_t unusual = 0;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    // Branch-free, so the loop vectorises: a control byte other than tab, LF, CR, or above 126.
    unusual += static_cast<std::size_t>((b < 32) & (b != '\t') & (b != '\n') & (b != '\r')) |
               static_cast<std::size_t>(b > 126);
  }
  const double ratio = static_cast<double>(unusual) / static_cast<double>(bytes.size());
  return ratio > 0.3 && (ratio > 0.8 || !is_valid_utf8(bytes));
}

bool is_binary_descriptor(int fd) {
  char buffer[kBinaryProbeBytes];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n <= 0) return false;
  return is_binary_content(std::string_view(buffer, static_cast<std::size_t>(n)));
}

bool is_binary_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool binary = is_binary_descriptor(fd);
  ::close(fd);
  return binary;
}

}  // namespace vexdig
