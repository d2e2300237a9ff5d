/*
 * Opens the bytes of one stored column as a typed column and converts between column types. A
 * handle reads its slice, peels the trailing lengths off the end, opens index and values
 * separately, and checks that their counts agree before handing out a column. Opened columns can
 * then be coerced to another numerical type or viewed as order-preserving u64 codes; both keep the
 * index and map only the values.
 */
#include "kerrix_columnar/columnar/dynamic_column.h"

#include <fmt/format.h>

#include "kerrix_columnar/column_values/mapped_column_values.h"
#include "kerrix_columnar/column_values/u128_column_values.h"
#include "kerrix_columnar/column_values/u64_column_values.h"
#include "kerrix_common/endian.h"
#include "kerrix_common/io_error.h"

namespace kerrix_columnar {
namespace {

using kerrix_common::IoError;
using kerrix_common::IoErrorKind;
using kerrix_common::OwnedBytes;

// A dictionary shorter than this cannot hold its own footer, so it is rejected before the sstable
// is opened.
constexpr size_t kSstableFooterLen = 20;

// Merges several lambdas into one visitor. A variant alternative that no lambda accepts fails to
// compile, so a new column kind can't be forgotten.
template <typename... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <typename... F>
Overloaded(F...) -> Overloaded<F...>;

[[noreturn]] void throw_damaged(const std::string& what) {
  throw IoError(IoErrorKind::InvalidData, fmt::format("Damaged column: {}", what));
}

// (the bytes before a trailing u32 length n, n).
std::pair<OwnedBytes, uint32_t> split_trailing_len(const OwnedBytes& bytes, std::string_view what) {
  // Both checks come before their bytes are used. From 10 bytes, 6 remain ahead of the length: a
  // length of 6 passes and leaves nothing for the part that follows, while 7 throws.
  if (bytes.len() < 4) throw_damaged(fmt::format("{} bytes hold no {} length", bytes.len(), what));
  auto [body, tail] = bytes.split_off_tail(4);
  const uint32_t len = kerrix_common::load_le<uint32_t>(tail.data());
  if (len > body.len()) throw_damaged(fmt::format("a {} of {} bytes in {} bytes", what, len, body.len()));
  return {std::move(body), len};
}

// Lets no caller trust a count the index and the values disagree on.
void check_index_matches_values(const ColumnIndex& index, uint32_t value_count, RowId num_rows) {
  std::visit(Overloaded{
                 [](const EmptyIndex&) {},
                 [&](const FullIndex&) {
                   // In a full index the row id is also the value id, so the counts must be equal.
                   if (value_count != num_rows) {
                     throw_damaged(fmt::format("a full index of {} rows with {} values", num_rows, value_count));
                   }
                 },
                 [&](const OptionalIndex& optional) {
                   if (optional.num_rows() != num_rows || optional.num_non_null_rows() != value_count) {
                     throw_damaged(fmt::format("an optional index of {} rows ({} with a value) in {} rows with {} "
                                               "values",
                                               optional.num_rows(), optional.num_non_null_rows(), num_rows,
                                               value_count));
                   }
                 },
                 [&](const MultivaluedIndex& multivalued) {
                   const ColumnValues<uint32_t>& start = *multivalued.start_offsets;
                   // The entry count is tested first, which keeps get_val(num_rows) in range. The
                   // sum is widened because num_rows + 1 in 32 bits would wrap to 0 for the
                   // largest row count. Offsets {0, 2, 2, 3, 6} fit 4 rows and 6 values.
                   if (uint64_t{start.value_count()} != uint64_t{num_rows} + 1 ||
                       start.get_val(num_rows) != value_count) {
                     throw_damaged(fmt::format("{} start offsets for {} rows with {} values", start.value_count(),
                                               num_rows, value_count));
                   }
                 },
             },
             index.kind());
}

// [column index][values][u32 index length]; `open_values` opens the values.
template <typename T, typename OpenValues>
Column<T> open_indexed_column(const OwnedBytes& bytes, RowId num_rows, OpenValues&& open_values) {
  auto [body, index_len] = split_trailing_len(bytes, "column index");
  auto [index_bytes, values_bytes] = std::move(body).split(index_len);
  ColumnIndex index = open_column_index(std::move(index_bytes));
  std::shared_ptr<const ColumnValues<T>> values = open_values(std::move(values_bytes));
  // Checked here, once both parts are open, so that later lookups can use index results as value
  // positions.
  check_index_matches_values(index, values->value_count(), num_rows);
  return Column<T>{std::move(index), std::move(values)};
}

template <typename T>
Column<T> open_u64_based_column(const OwnedBytes& bytes, RowId num_rows) {
  return open_indexed_column<T>(bytes, num_rows,
                                [](OwnedBytes values) { return open_u64_column_values<T>(std::move(values)); });
}

DictionaryEncodedColumn open_bytes_column(const OwnedBytes& bytes, RowId num_rows) {
  auto [body, dictionary_len] = split_trailing_len(bytes, "dictionary");
  if (dictionary_len < kSstableFooterLen) throw_damaged(fmt::format("a dictionary of {} bytes", dictionary_len));
  auto [dictionary_bytes, ords] = std::move(body).split(dictionary_len);
  // Shared ownership lets copies of the column use one opened dictionary.
  auto dictionary = std::make_shared<const kerrix_sstable::SSTableDictionary>(
      kerrix_sstable::SSTableDictionary::open(kerrix_common::FileSlice::from_owned_bytes(std::move(dictionary_bytes))));
  // What follows the dictionary is a complete u64 column with its own trailing index length, so
  // the general opener handles it.
  return DictionaryEncodedColumn{std::move(dictionary), open_u64_based_column<uint64_t>(ords, num_rows)};
}

Column<Ipv6Addr> open_u128_based_column(const OwnedBytes& bytes, RowId num_rows) {
  return open_indexed_column<Ipv6Addr>(bytes, num_rows,
                                       [](OwnedBytes values) { return open_u128_as_ipv6(std::move(values)); });
}

template <typename Mapping, typename T>
Column<typename Mapping::Out> mapped(Column<T> column) {
  // The index moves over as it is: a mapping changes values but not which rows have them.
  return {std::move(column.index), map_column_values<Mapping>(std::move(column.values))};
}

}  // namespace

ColumnType DynamicColumn::column_type() const {
  return std::visit(Overloaded{
                        [](const Column<bool>&) { return ColumnType::Bool; },
                        [](const Column<int64_t>&) { return ColumnType::I64; },
                        [](const Column<uint64_t>&) { return ColumnType::U64; },
                        [](const Column<double>&) { return ColumnType::F64; },
                        [](const Column<Ipv6Addr>&) { return ColumnType::IpAddr; },
                        [](const Column<DateTime>&) { return ColumnType::DateTime; },
                        [](const BytesColumn&) { return ColumnType::Bytes; },
                        [](const StrColumn&) { return ColumnType::Str; },
                    },
                    kind);
}

// Gives the column as `target`, or nothing when the conversion isn't offered. The range tests run
// before anything is moved, so a refused column is left intact. Doubles are never turned into
// integers.
std::optional<DynamicColumn> DynamicColumn::coerce_numerical(NumericalType target) && {
  switch (target) {
    case NumericalType::I64:
      if (std::holds_alternative<Column<int64_t>>(kind)) return std::move(*this);
      // The maximum decides for the whole column: a single value of 9,223,372,036,854,775,808 is
      // one above INT64_MAX and makes the coercion fail.
      if (auto* u64 = std::get_if<Column<uint64_t>>(&kind); u64 && u64->values->max_value() <= uint64_t{INT64_MAX}) {
        return DynamicColumn{mapped<U64AsI64>(std::move(*u64))};
      }
      return std::nullopt;
    case NumericalType::U64:
      if (std::holds_alternative<Column<uint64_t>>(kind)) return std::move(*this);
      // Likewise one negative value, such as a minimum of -1, refuses the column.
      if (auto* i64 = std::get_if<Column<int64_t>>(&kind); i64 && i64->values->min_value() >= 0) {
        return DynamicColumn{mapped<I64AsU64>(std::move(*i64))};
      }
      return std::nullopt;
    case NumericalType::F64: break;
  }
  if (std::holds_alternative<Column<double>>(kind)) return std::move(*this);
  // Integers become doubles without a range test, though a double cannot represent each integer
  // beyond 2^53.
  if (auto* i64 = std::get_if<Column<int64_t>>(&kind)) return DynamicColumn{mapped<I64AsF64>(std::move(*i64))};
  if (auto* u64 = std::get_if<Column<uint64_t>>(&kind)) return DynamicColumn{mapped<U64AsF64>(std::move(*u64))};
  return std::nullopt;
}

// IP, bytes and string columns have no such view and give nothing. The non-template lambda for
// Ipv6Addr is preferred over the generic one, which would otherwise match that column too.
std::optional<Column<uint64_t>> dynamic_column_to_u64_monotonic(DynamicColumn column) {
  return std::visit(Overloaded{
                        [](Column<Ipv6Addr>&) -> std::optional<Column<uint64_t>> { return std::nullopt; },
                        [](BytesColumn&) -> std::optional<Column<uint64_t>> { return std::nullopt; },
                        [](StrColumn&) -> std::optional<Column<uint64_t>> { return std::nullopt; },
                        []<typename T>(Column<T>& typed) -> std::optional<Column<uint64_t>> {
                          // Moving out of the variant is fine because the column was passed by
                          // value.
                          return mapped<ToOrderedU64<T>>(std::move(typed));
                        },
                    },
                    column.kind);
}

DynamicColumn DynamicColumnHandle::open() const {
  const OwnedBytes bytes = slice_.read_bytes();
  switch (type_) {
    case ColumnType::I64: return {open_u64_based_column<int64_t>(bytes, num_rows_)};
    case ColumnType::U64: return {open_u64_based_column<uint64_t>(bytes, num_rows_)};
    case ColumnType::F64: return {open_u64_based_column<double>(bytes, num_rows_)};
    case ColumnType::Bool: return {open_u64_based_column<bool>(bytes, num_rows_)};
    case ColumnType::DateTime: return {open_u64_based_column<DateTime>(bytes, num_rows_)};
    case ColumnType::IpAddr: return {open_u128_based_column(bytes, num_rows_)};
    case ColumnType::Bytes: return {BytesColumn{open_bytes_column(bytes, num_rows_)}};
    case ColumnType::Str: break;
  }
  // Str is handled after the switch so that each path through the function returns a column.
  return {StrColumn{open_bytes_column(bytes, num_rows_)}};
}

// Opens any column type as u64 without decoding to its own type: term ordinals for strings and
// bytes, compact codes for IP addresses, and the stored codes for the rest. An i64 column
// therefore yields codes, not its signed numbers.
std::optional<Column<uint64_t>> DynamicColumnHandle::open_u64_lenient() const {
  const OwnedBytes bytes = slice_.read_bytes();
  switch (type_) {
    case ColumnType::Bytes:
    // The dictionary is opened and checked here as well, although only the ordinals are returned.
    case ColumnType::Str: return open_bytes_column(bytes, num_rows_).term_ord_column;
    case ColumnType::IpAddr:
      return open_indexed_column<uint64_t>(
          bytes, num_rows_, [](OwnedBytes values) { return open_u128_as_compact_u64(std::move(values)); });
    default: return open_u64_based_column<uint64_t>(bytes, num_rows_);
  }
}

}  // namespace kerrix_columnar
