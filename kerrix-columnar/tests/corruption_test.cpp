// Damaged column bytes: every truncation and every single-bit flip of each kind of payload
// must give an IoError or a column that reads without leaving its bytes (run under the
// address and undefined-behaviour sanitizers to see the difference).
#include <gtest/gtest.h>

#include <random>

#include "kerrix_columnar/column_index/column_index.h"
#include "kerrix_columnar/column_index/column_index_writer.h"
#include "kerrix_columnar/column_values/u128_column_values.h"
#include "kerrix_columnar/column_values/u64_column_values.h"
#include "test_util.h"

namespace kerrix_columnar {
namespace {

using kerrix_common::OwnedBytes;
using kerrix_common::VecWriter;
using testing::damage_each_way;

// A damaged row count can be huge, so reading stops near row 2,000. The loop includes n and the
// search ends at n + 10, so on shorter columns both also go past the last row.
template <typename T>
void read_everything(const ColumnValues<T>& column) {
  const uint32_t n = std::min<uint32_t>(column.value_count(), 2'000);
  for (uint32_t i = 0; i <= n; ++i) (void)column.get_val(i);
  std::vector<uint32_t> hits;
  column.row_ids_in_value_range(column.min_value(), column.max_value(), {0, n + 10}, hits);
}

// A single candidate forces the codec. The 600 values asked for below meet the linear codec's
// minimum of 512 and give the blockwise codec one full block and a second one of 88.
std::vector<uint8_t> u64_payload(CodecType codec, size_t len) {
  std::vector<uint64_t> values(len);
  std::mt19937_64 random(1);
  for (uint64_t i = 0; i < len; ++i) values[i] = 1'000 + 40 * i + random() % 300;
  VecWriter out;
  write_u64_codes(SpanIterable<uint64_t>(values), std::vector{codec}, out);
  return std::move(out).take();
}

TEST(Corruption, U64Codecs) {
  for (const CodecType codec : {CodecType::Bitpacked, CodecType::Linear, CodecType::BlockwiseLinear}) {
    SCOPED_TRACE(static_cast<int>(codec));
    damage_each_way(u64_payload(codec, 600), [](OwnedBytes bytes) {
      read_everything(*open_u64_column_values<uint64_t>(std::move(bytes)));
    });
  }
}

void read_index(OwnedBytes bytes) {
  const ColumnIndex index = open_column_index(std::move(bytes));
  uint32_t num_rows = 0;
  if (const auto* optional = std::get_if<OptionalIndex>(&index.kind())) {
    num_rows = optional->num_rows();
    OptionalIndexRowIterator rows(*optional);
    // The limits here and in the row loop below bound the running time when damage inflates the
    // row count.
    for (int i = 0; i < 20'000 && rows.next(); ++i) {
    }
  } else if (const auto* multivalued = std::get_if<MultivaluedIndex>(&index.kind())) {
    num_rows = multivalued->num_rows();
  }
  for (uint32_t row = 0; row < std::min<uint32_t>(num_rows, 70'000); row += 7) (void)index.value_row_ids(row);
  std::vector<uint32_t> ranks = {0, 1, 5, 9};
  if (!std::holds_alternative<OptionalIndex>(index.kind())) index.select_batch_in_place(0, ranks);
}

TEST(Corruption, ColumnIndexes) {
  std::vector<uint32_t> sparse_rows;
  for (uint32_t row = 0; row < 200; row += 3) sparse_rows.push_back(row);
  std::vector<uint32_t> dense_rows;
  for (uint32_t row = 0; row < 6'000; ++row) dense_rows.push_back(row * 9);
  // Consecutive offsets delimit the values of one row, so the repeated 2 and the repeated 9 make
  // rows 1 and 4 empty.
  const std::vector<uint32_t> offsets = {0, 2, 2, 5, 9, 9, 12};
  const SpanIterable<uint32_t> sparse(sparse_rows);
  const SpanIterable<uint32_t> dense(dense_rows);
  const SpanIterable<uint32_t> starts(offsets);
  const std::vector<WritableColumnIndex> indexes = {WritableOptionalIndex{300, sparse},
                                                    WritableMultivaluedIndex{starts}};
  for (const auto& index : indexes) {
    VecWriter out;
    write_column_index(index, out);
    damage_each_way(out.bytes(), read_index);
  }
  // A dense block is too large to flip every bit: damage its words and table instead.
  VecWriter out;
  write_column_index(WritableOptionalIndex{70'000, dense}, out);
  const auto bytes = out.bytes();
  std::mt19937 random(2);
  for (int i = 0; i < 3'000; ++i) {
    std::vector<uint8_t> damaged = bytes;
    // The first 64 rounds visit each of the last eight bytes eight times; later rounds pick a
    // random byte. Each round flips one bit in a fresh copy, so damage does not add up.
    const size_t at = i < 64 ? damaged.size() - 1 - i % 8 : random() % damaged.size();
    damaged[at] ^= static_cast<uint8_t>(1u << (random() % 8));
    // Only IoError is accepted here; another exception escapes and fails the test.
    try {
      read_index(testing::owned(std::move(damaged)));
    } catch (const kerrix_common::IoError&) {
    }
  }
}

TEST(Corruption, U128Values) {
  std::vector<u128> values;
  // Five clusters about 1,000 apart leave gaps between them: i = 5 adds 5 to the base, while i = 7
  // adds 2,007.
  for (int i = 0; i < 80; ++i) values.push_back((u128{0xFFFF} << 32) + (i % 5) * 1'000 + i);
  VecWriter out;
  write_u128_column_values(SpanIterable<u128>(values), out);
  damage_each_way(out.bytes(), [](OwnedBytes bytes) {
    // The bytes are not moved, since the second open needs them too. It is reached only when the
    // first open and its reads did not throw.
    read_everything(*open_u128_column_values(bytes));
    read_everything(*open_u128_as_compact_u64(bytes));
  });
}

}  // namespace
}  // namespace kerrix_columnar
