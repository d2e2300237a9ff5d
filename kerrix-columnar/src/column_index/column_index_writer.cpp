/*
 * Serializes a column index as one cardinality byte followed by nothing (full), a set of rows
 * (optional) or the start offsets as column values (multivalued). The set of rows is written in a
 * single walk that cuts it into blocks of 65,536 rows. Each block goes out as soon as it is
 * complete, and a table of the blocks follows once their row counts are known.
 */
#include "kerrix_columnar/column_index/column_index_writer.h"

#include <bit>
#include <vector>

#include "kerrix_columnar/column_index/column_index.h"
#include "kerrix_columnar/column_values/u64_column_values.h"
#include "kerrix_common/binary_serializable.h"
#include "kerrix_common/counting_writer.h"
#include "kerrix_common/vint.h"

namespace kerrix_columnar {
namespace {

using kerrix_common::ByteWriter;
using kerrix_common::serialize;

void write_dense_word(uint64_t bitmap, uint32_t rank, ByteWriter& out) {
  // A word has at most 64 set bits for each word before it. The last word a 16-bit offset can
  // reach is 1023, so the rank is at most 65,472 and fits in 16 bits.
  serialize(bitmap, out);
  serialize(static_cast<uint16_t>(rank), out);
}

struct BlockSummary {
  uint16_t block = 0;
  uint32_t num_rows = 0;
};

void write_optional(const WritableOptionalIndex& index, ByteWriter& out) {
  kerrix_common::VInt::serialize(index.num_rows, out);
  std::vector<BlockSummary> summaries;
  std::vector<uint16_t> offsets;
  uint32_t current_block = 0;
  const auto finish_block = [&] {
    write_optional_block(offsets, out);
    summaries.push_back({static_cast<uint16_t>(current_block), static_cast<uint32_t>(offsets.size())});
    offsets.clear();
  };
  const auto rows = index.non_null_rows.boxed_iter();
  while (const auto row = rows->next()) {
    // Row 65,541 goes to block 1 with offset 5. Rows must be ascending, or a block would be
    // written twice.
    const uint32_t block = *row >> 16;
    // The check for offsets keeps blocks without rows out of the data and the table, such as block
    // 0 when the first row lies in a later block.
    if (block != current_block && !offsets.empty()) finish_block();
    current_block = block;
    offsets.push_back(static_cast<uint16_t>(*row & 0xFFFF));
  }
  if (!offsets.empty()) finish_block();
  for (const BlockSummary& summary : summaries) {
    serialize(summary.block, out);
    // A listed block has 1 to 65,536 rows, so the count less one fits in 16 bits where the count
    // itself might not.
    serialize(static_cast<uint16_t>(summary.num_rows - 1), out);
  }
  serialize(static_cast<uint16_t>(summaries.size()), out);
}

}  // namespace

void write_optional_block(std::span<const uint16_t> offsets, ByteWriter& out) {
  if (offsets.size() < kDenseBlockMinRows) {
    for (const uint16_t offset : offsets) serialize(offset, out);
    return;
  }
  uint32_t word = 0;
  uint64_t bitmap = 0;
  uint32_t rank = 0;
  for (const uint16_t offset : offsets) {
    const uint32_t target = offset >> 6;
    if (target > word) {
      write_dense_word(bitmap, rank, out);
      rank += static_cast<uint32_t>(std::popcount(bitmap));
      // Words without rows are written too, so that a word's number gives its place. Offsets 3 and
      // 200 lie in words 0 and 3, so words 1 and 2 go out empty with rank 1.
      for (++word; word < target; ++word) write_dense_word(0, rank, out);
      bitmap = 0;
    }
    bitmap |= uint64_t{1} << (offset & 63);
  }
  write_dense_word(bitmap, rank, out);
  rank += static_cast<uint32_t>(std::popcount(bitmap));
  for (++word; word < kDenseBlockWords; ++word) write_dense_word(0, rank, out);
}

uint32_t write_column_index(const WritableColumnIndex& index, ByteWriter& out) {
  kerrix_common::CountingWriter<ByteWriter*> counted(&out);
  if (std::holds_alternative<WritableFullIndex>(index)) {
    counted.write_byte(static_cast<uint8_t>(IndexCardinality::Full));
  } else if (const auto* optional = std::get_if<WritableOptionalIndex>(&index)) {
    counted.write_byte(static_cast<uint8_t>(IndexCardinality::Optional));
    write_optional(*optional, counted);
  } else {
    counted.write_byte(static_cast<uint8_t>(IndexCardinality::Multivalued));
    static constexpr CodecType kCandidates[] = {CodecType::Bitpacked, CodecType::Linear};
    write_u64_column_values<uint32_t>(std::get<WritableMultivaluedIndex>(index).start_offsets, kCandidates, counted);
  }
  return static_cast<uint32_t>(counted.written_bytes());
}

}  // namespace kerrix_columnar
