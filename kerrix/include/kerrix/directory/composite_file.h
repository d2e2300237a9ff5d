// Files of independent per-field sections (".term", ".idx", ".pos", ".fieldnorm"): the
// sections back to back, then a table (VInt count; per section the VInt start-offset delta,
// the field as u32 LE and the VInt idx), then the table's length as u32 LE.
//
//   CompositeFileWriter writer = CompositeFileWriter::wrap(directory.open_write("s.pos"));
//   writer.start_section(field, 0).write_all(bytes);
//   std::move(writer).close();
//   CompositeFile file = CompositeFile::open(directory.open_read("s.pos"));
//   std::optional<FileSlice> section = file.open_read_with_idx(field, 0);
//
// Opening checks every length and range against the file: a table that does not fit the
// body throws IoError (InvalidData, or UnexpectedEof for a body shorter than 4 bytes).
// Format: docs/kerrix_storage_files.md.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kerrix/directory/terminating_write.h"
#include "kerrix_common/counting_writer.h"
#include "kerrix_common/file_slice.h"

namespace kerrix {

struct SectionAddr {
  uint32_t field = 0;  // the schema field's number
  uint64_t idx = 0;
  friend bool operator==(const SectionAddr&, const SectionAddr&) = default;
};

struct SectionAddrHash {
  size_t operator()(const SectionAddr& addr) const {
    return std::hash<uint64_t>()((uint64_t{addr.field} << 32) ^ addr.idx);
  }
};

class CompositeFileWriter {
 public:
  [[nodiscard]] static CompositeFileWriter wrap(WritePtr write) { return CompositeFileWriter(std::move(write)); }

  // Starts a section at the current offset and returns the writer to fill it through.
  // Starting the same (field, idx) twice is fatal.
  [[nodiscard]] kerrix_common::CountingWriter<WritePtr>& start_section(uint32_t field, uint64_t idx);
  // Writes the table and its length, then terminates the file. Throws IoError.
  void close() &&;

 private:
  explicit CompositeFileWriter(WritePtr write) : write_(std::move(write)) {}

  kerrix_common::CountingWriter<WritePtr> write_;
  std::vector<std::pair<SectionAddr, uint64_t>> offsets_;
};

class CompositeFile {
 public:
  // No sections: every lookup gives nothing.
  CompositeFile() = default;
  // Throws IoError when the table cannot be read or does not fit the body.
  [[nodiscard]] static CompositeFile open(const kerrix_common::FileSlice& file);
  [[nodiscard]] static CompositeFile empty() { return {}; }

  [[nodiscard]] std::optional<kerrix_common::FileSlice> open_read_with_idx(uint32_t field, uint64_t idx) const;
  [[nodiscard]] std::optional<kerrix_common::FileSlice> open_read(uint32_t field) const {
    return open_read_with_idx(field, 0);
  }

 private:
  kerrix_common::FileSlice data_;
  std::unordered_map<SectionAddr, std::pair<size_t, size_t>, SectionAddrHash> sections_;
};

}  // namespace kerrix
