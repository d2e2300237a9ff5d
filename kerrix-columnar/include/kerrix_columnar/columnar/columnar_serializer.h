// Lays out a `.fast` file: the columns back to back from offset 0, then the column directory
// (a sorted string table of column key -> byte range) and the 20-byte footer (directory
// length u64, row count u32, format version 1 u32, magic 02 71 77 42). The writer and the
// merge write through it. docs/kerrix-columnar-file.md describes the file.
//
//   ColumnarSerializer serializer(out);
//   {
//     ColumnSerializer column = serializer.start_serialize_column("price", ColumnType::U64);
//     column.write_all(bytes);
//     column.finalize();
//   }
//   serializer.finalize(num_rows);
//
// Columns must be started in increasing key order (name bytes, then type code); a key out of
// order stops the process. The output's IoError passes through.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "kerrix_columnar/columnar/column_type.h"
#include "kerrix_common/byte_writer.h"
#include "kerrix_common/counting_writer.h"
#include "kerrix_sstable/writer.h"

namespace kerrix_columnar {

inline constexpr uint32_t kColumnarFormatVersion = 1;
inline constexpr uint8_t kColumnarMagic[4] = {0x02, 0x71, 0x77, 0x42};
inline constexpr size_t kColumnarFooterLen = 20;

// The directory key: the name with every 0 byte replaced by "0", then 0x00 and the type code.
void prepare_key(std::span<const uint8_t> column_name, ColumnType type, std::string& key);
inline void prepare_key(std::string_view column_name, ColumnType type, std::string& key) {
  prepare_key(std::span(reinterpret_cast<const uint8_t*>(column_name.data()), column_name.size()), type, key);
}

// The 20-byte footer after a directory of `directory_len` bytes.
void write_columnar_footer(uint64_t directory_len, RowId num_rows, kerrix_common::ByteWriter& out);

class ColumnarSerializer;

// Writes one column's bytes; `finalize` enters its range into the directory.
class ColumnSerializer final : public kerrix_common::ByteWriter {
 public:
  size_t write(std::span<const uint8_t> bytes) override;
  void write_all(std::span<const uint8_t> bytes) override;
  using ByteWriter::write_all;
  void flush() override;
  void finalize();

 private:
  friend class ColumnarSerializer;
  ColumnSerializer(ColumnarSerializer& parent, uint64_t start) : parent_(&parent), start_(start) {}
  ColumnarSerializer* parent_;
  uint64_t start_;
};

class ColumnarSerializer {
 public:
  explicit ColumnarSerializer(kerrix_common::ByteWriter& out);

  [[nodiscard]] ColumnSerializer start_serialize_column(std::span<const uint8_t> column_name, ColumnType type);
  [[nodiscard]] ColumnSerializer start_serialize_column(std::string_view column_name, ColumnType type) {
    return start_serialize_column(std::span(reinterpret_cast<const uint8_t*>(column_name.data()), column_name.size()),
                                  type);
  }
  // The directory, its length, the row count, version and magic; flushes the output.
  void finalize(RowId num_rows) &&;

 private:
  friend class ColumnSerializer;
  kerrix_common::CountingWriter<kerrix_common::ByteWriter*> out_;
  kerrix_common::VecWriter directory_bytes_;
  kerrix_sstable::Writer<kerrix_sstable::RangeValueWriter> directory_;
  std::string key_;
};

}  // namespace kerrix_columnar
