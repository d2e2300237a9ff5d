/*
 * Turns single writes, which may take only part of their input, into whole-buffer writes, and
 * collects bytes in a vector.
 */
#include "kerrix_common/byte_writer.h"

#include "kerrix_common/io_error.h"

namespace kerrix_common {

void ByteWriter::write_all(std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    size_t taken = 0;
    try {
      taken = write(bytes);
    } catch (const IoError& error) {
      if (error.kind() == IoErrorKind::Interrupted) continue;
      throw;
    }
    // Zero bytes taken from a non-empty buffer means no progress, and the loop would otherwise
    // spin forever.
    if (taken == 0) throw IoError(IoErrorKind::WriteZero, "failed to write whole buffer");
    bytes = bytes.subspan(taken);
  }
}

size_t VecWriter::write(std::span<const uint8_t> bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return bytes.size();
}

void VecWriter::write_all(std::span<const uint8_t> bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
}

}  // namespace kerrix_common
