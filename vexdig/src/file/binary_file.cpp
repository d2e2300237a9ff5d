#include "file/binary_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "file/utf8.h"

namespace vexdig {
namespace {

// Sixteen bytes, compared lane by lane: a comparison gives -1 in the lanes where it holds.
using Lanes = signed char __attribute__((vector_size(16)));
constexpr std::size_t kLanes = sizeof(Lanes);
// Rounds a lane counter of signed bytes takes before it could overflow.
constexpr int kRoundsPerCount = 127;

// The sum of lanes holding 0 to kRoundsPerCount each.
std::size_t sum_of_lanes(Lanes lanes) {
  signed char values[kLanes];
  std::memcpy(values, &lanes, kLanes);
  std::size_t sum = 0;
  for (const signed char value : values) sum += static_cast<std::size_t>(value);
  return sum;
}

bool any_lane(Lanes lanes) {
  std::uint64_t halves[2];
  std::memcpy(halves, &lanes, kLanes);
  return (halves[0] | halves[1]) != 0;
}

bool is_unusual(unsigned char b) {
  return (b < 32 && b != '\t' && b != '\n' && b != '\r') || b > 126;
}

}  // namespace

bool is_binary_content(std::string_view bytes) {
  if (bytes.empty()) return false;
  // Sixteen bytes at a time: each lane counts its unusual bytes (as signed bytes, those
  // above 127 are below 32 too), and any 0 byte is kept for the end.
  std::size_t unusual = 0;
  std::size_t i = 0;
  Lanes zeros{};
  Lanes counts{};
  int rounds = 0;
  for (; i + kLanes <= bytes.size(); i += kLanes) {
    Lanes lanes;
    std::memcpy(&lanes, bytes.data() + i, kLanes);
    zeros |= lanes == 0;
    counts -= ((lanes < 32) & (lanes != '\t') & (lanes != '\n') & (lanes != '\r')) | (lanes == 127);
    if (++rounds == kRoundsPerCount) {
      unusual += sum_of_lanes(counts);
      counts = Lanes{};
      rounds = 0;
    }
  }
  if (any_lane(zeros)) return true;
  unusual += sum_of_lanes(counts);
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
