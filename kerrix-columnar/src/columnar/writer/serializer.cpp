/*
 * Lays out the file around the column data: columns first, then a directory from key to byte
 * range, then a footer. Starting a column sets the shared key and notes the offset, and finalizing
 * it records the range, so one column must be finalized before the next starts.
 */
#include "kerrix_columnar/columnar/columnar_serializer.h"

#include <vector>

#include "kerrix_common/binary_serializable.h"

namespace kerrix_columnar {

namespace {
constexpr size_t kDirectoryInitialRoom = 100'000;

std::vector<uint8_t> with_room(size_t room) {
  std::vector<uint8_t> bytes;
  bytes.reserve(room);
  return bytes;
}
}  // namespace

// Name "ab" gives 'a', 'b', 0, type byte. Mapping 0 bytes to '0' leaves the separator as the only
// 0 ahead of the type.
void prepare_key(std::span<const uint8_t> column_name, ColumnType type, std::string& key) {
  key.clear();
  for (const uint8_t byte : column_name) key.push_back(byte == 0 ? '0' : static_cast<char>(byte));
  key.push_back('\0');
  key.push_back(static_cast<char>(type));
}

void write_columnar_footer(uint64_t directory_len, RowId num_rows, kerrix_common::ByteWriter& out) {
  kerrix_common::serialize(directory_len, out);
  kerrix_common::serialize(num_rows, out);
  kerrix_common::serialize(kColumnarFormatVersion, out);
  out.write_all(std::span<const uint8_t>(kColumnarMagic));
}

size_t ColumnSerializer::write(std::span<const uint8_t> bytes) { return parent_->out_.write(bytes); }
void ColumnSerializer::write_all(std::span<const uint8_t> bytes) { parent_->out_.write_all(bytes); }
void ColumnSerializer::flush() { parent_->out_.flush(); }

void ColumnSerializer::finalize() {
  parent_->directory_.insert(parent_->key_, kerrix_common::ByteRange{start_, parent_->out_.written_bytes()});
  parent_->key_.clear();
}

ColumnarSerializer::ColumnarSerializer(kerrix_common::ByteWriter& out)
    : out_(&out), directory_bytes_(with_room(kDirectoryInitialRoom)), directory_(directory_bytes_) {}

ColumnSerializer ColumnarSerializer::start_serialize_column(std::span<const uint8_t> column_name, ColumnType type) {
  prepare_key(column_name, type, key_);
  return ColumnSerializer(*this, out_.written_bytes());
}

void ColumnarSerializer::finalize(RowId num_rows) && {
  std::move(directory_).finish();
  // The directory is built in memory because its entries are known only after the columns are
  // written; finish must come before its bytes are read.
  const std::vector<uint8_t>& directory = directory_bytes_.bytes();
  out_.write_all(directory);
  write_columnar_footer(directory.size(), num_rows, out_);
  out_.flush();
}

}  // namespace kerrix_columnar
