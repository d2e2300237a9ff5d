/*
 * Packs sections, each addressed by a field and an idx, into one file and finds them again. The
 * sections lie back to back, followed by a table of their starts and addresses and, in the last
 * four bytes, the table's length. No section end is stored: a section runs to the start of the
 * next one or to the table. Reading thus begins at the end of the file.
 */
#include "kerrix/directory/composite_file.h"

#include <fmt/format.h>

#include "kerrix_common/binary_serializable.h"
#include "kerrix_common/endian.h"
#include "kerrix_common/fatal.h"
#include "kerrix_common/io_error.h"
#include "kerrix_common/vint.h"

namespace kerrix {
namespace {

using kerrix_common::IoError;
using kerrix_common::IoErrorKind;
using kerrix_common::VInt;

}  // namespace

// Finish writing one section before starting the next, since the new start is also the end of the
// one before. An address used twice is fatal.
kerrix_common::CountingWriter<WritePtr>& CompositeFileWriter::start_section(uint32_t field, uint64_t idx) {
  const SectionAddr addr{field, idx};
  for (const auto& [existing, offset] : offsets_) {
    if (existing == addr) kerrix_common::fatal("assertion failed: !self.offsets.iter().any(|el| el.0 == file_addr)");
  }
  offsets_.emplace_back(addr, write_.written_bytes());
  return write_;
}

void CompositeFileWriter::close() && {
  const uint64_t table_start = write_.written_bytes();
  VInt::serialize(offsets_.size(), write_);
  uint64_t previous = 0;
  for (const auto& [addr, offset] : offsets_) {
    // Starts are stored as differences: 0, 100, 350 become 0, 100, 250.
    VInt::serialize(offset - previous, write_);
    kerrix_common::serialize(addr.field, write_);
    VInt::serialize(addr.idx, write_);
    previous = offset;
  }
  // The length is computed before it is written, so it covers the count and the entries but not
  // its own four bytes.
  kerrix_common::serialize(static_cast<uint32_t>(write_.written_bytes() - table_start), write_);
  std::move(write_).finish().terminate();
}

CompositeFile CompositeFile::open(const kerrix_common::FileSlice& file) {
  const size_t len = file.len();
  if (len < 4) {
    throw IoError(IoErrorKind::UnexpectedEof,
                  fmt::format("Composite file of {} bytes is too short for its table length", len));
  }
  const kerrix_common::OwnedBytes length_bytes = file.read_bytes_slice(len - 4, len);
  const uint32_t table_len = kerrix_common::load_u32_le(length_bytes.data());
  if (table_len > len - 4) {
    throw IoError(IoErrorKind::InvalidData,
                  fmt::format("Composite file table of {} bytes does not fit a file of {} bytes", table_len, len));
  }
  const size_t data_len = len - 4 - table_len;
  const kerrix_common::OwnedBytes table_bytes = file.read_bytes_slice(data_len, len - 4);
  std::span<const uint8_t> table = table_bytes.as_slice();

  const uint64_t count = VInt::deserialize(table);
  std::vector<size_t> offsets;
  std::vector<SectionAddr> addrs;
  uint64_t offset = 0;
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t delta = VInt::deserialize(table);
    const auto field = kerrix_common::deserialize<uint32_t>(table);
    const uint64_t idx = VInt::deserialize(table);
    // offset never exceeds data_len, so this subtraction cannot wrap, whereas offset + delta could
    // with a huge delta.
    if (delta > data_len - offset) {
      throw IoError(IoErrorKind::InvalidData,
                    fmt::format("Composite file section {} starts beyond the {} bytes of sections", i, data_len));
    }
    offset += delta;
    offsets.push_back(offset);
    addrs.push_back({field, idx});
  }
  // This end mark closes the last section: starts 0 and 100 with a data_len of 400 give the ranges
  // 0 to 100 and 100 to 400.
  offsets.push_back(data_len);

  CompositeFile composite;
  composite.data_ = file.slice_to(data_len);
  for (size_t k = 0; k < addrs.size(); ++k) composite.sections_[addrs[k]] = {offsets[k], offsets[k + 1]};
  return composite;
}

std::optional<kerrix_common::FileSlice> CompositeFile::open_read_with_idx(uint32_t field, uint64_t idx) const {
  const auto found = sections_.find({field, idx});
  if (found == sections_.end()) return std::nullopt;
  return data_.slice(found->second.first, found->second.second);
}

}  // namespace kerrix
