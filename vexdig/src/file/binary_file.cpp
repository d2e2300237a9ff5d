#include "file/binary_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "file/utf8.h"

namespace vexdig {
namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101;
constexpr std::uint64_t kHigh = 0x8080808080808080;

// The high bit of every byte of `word` that equals `byte`, and no other bit.
std::uint64_t bytes_equal(std::uint64_t word, unsigned char byte) {
  const std::uint64_t diff = word ^ (kOnes * byte);
  return ~(((diff & ~kHigh) + ~kHigh) | diff) & kHigh;
}

// The high bit of every byte of `word` that is a control byte other than tab, line feed
// and carriage return, or above 126.
std::uint64_t unusual_bytes(std::uint64_t word) {
  // Adding 96 to the low seven bits carries into the high bit exactly from 32 upwards.
  const std::uint64_t below_32 = ~((word & ~kHigh) + kOnes * 96) & ~word & kHigh;
  const std::uint64_t allowed = bytes_equal(word, '\t') | bytes_equal(word, '\n') | bytes_equal(word, '\r');
  return (below_32 & ~allowed) | (word & kHigh) | bytes_equal(word, 127);
}

bool is_unusual(unsigned char b) {
  return (b < 32 && b != '\t' && b != '\n' && b != '\r') || b > 126;
}

}  // namespace

bool is_binary_content(std::string_view bytes) {
  if (bytes.empty()) return false;
  // Eight bytes at a time: a 0 byte ends the test, the others are counted by their flags.
  std::size_t unusual = 0;
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    if (bytes_equal(word, 0) != 0) return true;
    unusual += static_cast<std::size_t>(((unusual_bytes(word) >> 7) * kOnes) >> 56);
  }
  for (; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b == 0) return true;
    unusual += is_unusual(b) ? 1 : 0;
  }
  const double ratio = static_cast<double>(unusual) / static_cast<double>(bytes.size());
  return ratio > 0.3 && (ratio > 0.8 || !is_valid_utf8(bytes));
}

bool is_binary_descriptor(int fd, ssize_t& bytes_read) {
  char buffer[kBinaryProbeBytes];
  bytes_read = ::read(fd, buffer, sizeof buffer);
  if (bytes_read <= 0) return false;
  return is_binary_content(std::string_view(buffer, static_cast<std::size_t>(bytes_read)));
}

bool is_binary_descriptor(int fd) {
  ssize_t bytes_read = 0;
  return is_binary_descriptor(fd, bytes_read);
}

bool is_binary_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool binary = is_binary_descriptor(fd);
  ::close(fd);
  return binary;
}

}  // namespace vexdig
