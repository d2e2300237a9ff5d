#include "file/binary_file.h"

#include <fcntl.h>
#include <unistd.h>

#include "file/utf8.h"

namespace vexdig {

bool is_binary_content(std::string_view bytes) {
  if (bytes.empty()) return false;
  std::size_t unusual = 0;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b == 0) return true;
    if ((b < 32 && b != '\t' && b != '\n' && b != '\r') || b > 126) ++unusual;
  }
  const double ratio = static_cast<double>(unusual) / static_cast<double>(bytes.size());
  return ratio > 0.3 && (ratio > 0.8 || !is_valid_utf8(bytes));
}

bool is_binary_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[kBinaryProbeBytes];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  if (n <= 0) return false;
  return is_binary_content(std::string_view(buffer, static_cast<std::size_t>(n)));
}

}  // namespace vexdig
