/*
 * Buffers recorded values column by column in memory, then writes them as one columnar blob. A
 * record call finds its column by name in the map for that kind of value and appends to the
 * column's log in the shared arena; strings and bytes also go through a dictionary per column,
 * kept in one vector. Serializing lists the columns of all six maps, sorts them by name and type,
 * and replays each log through shared scratch buffers, so columns are written one after another.
 * Index and dictionary lengths follow the data they measure, since they are known only after
 * writing.
 */
#include "kerrix_columnar/columnar/columnar_writer.h"

#include <algorithm>
#include <numeric>

#include "kerrix_columnar/column_values/u128_column_values.h"
#include "kerrix_columnar/column_values/u64_column_values.h"
#include "kerrix_columnar/columnar/columnar_serializer.h"
#include "kerrix_columnar/internal/value_index.h"
#include "kerrix_common/binary_serializable.h"
#include "kerrix_common/counting_writer.h"
#include "kerrix_common/fatal.h"
#include "kerrix_sstable/writer.h"

namespace kerrix_columnar {
namespace {

using kerrix_columnar_internal::replay_operations;
using kerrix_columnar_internal::write_replayed_index;
using kerrix_common::ByteWriter;
using kerrix_stacker::Addr;
using kerrix_stacker::ArenaHashMap;
using kerrix_stacker::MemoryArena;

// The codecs offered to the value writer for each u64 based column, dictionary ordinals included.
constexpr CodecType kValueCodecs[] = {CodecType::Bitpacked, CodecType::BlockwiseLinear};

std::span<const uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The directory key puts a 0 byte between name and type, and prepare_key turns a 0 inside a name
// into the digit '0'. Refusing such names here keeps "a\0b" from ending up under the same key as
// "a0b".
std::span<const uint8_t> column_key(std::string_view column_name) {
  if (column_name.find('\0') != std::string_view::npos) kerrix_common::fatal("key may not contain the 0 byte");
  return bytes_of(column_name);
}

template <typename V>
void create_or_keep(ArenaHashMap& map, std::span<const uint8_t> key) {
  // An existing column is stored back unchanged, so declaring it after values were recorded loses
  // none of them.
  map.mutate_or_create<V>(key, [](std::optional<V> old) { return old.value_or(V{}); });
}

// Replays the log into codes, sorts each row's codes when asked, writes index, values and
// the index length; returns nothing more than what it wrote.
template <OperationValue T, typename Code>
void serialize_u64_based_column(const ColumnWriter& column, RowId num_rows,
                                std::optional<std::span<const RowId>> old_to_new, const MemoryArena& arena,
                                SpareBuffers& buffers, bool sort_values_within_row, Code&& code, ByteWriter& out) {
  // Cardinality depends on num_rows as well as on the log, and the same result must drive both the
  // replay and the index written below.
  const Cardinality cardinality = column.get_cardinality(num_rows);
  auto ops = column.operation_iterator<T>(arena, old_to_new, buffers.operation_log);
  replay_operations(ops, cardinality, num_rows, buffers, buffers.u64_values, code);
  // In the other cardinalities a row has at most one value, so there is nothing to order.
  if (sort_values_within_row && cardinality == Cardinality::Multivalued) {
    const auto& offsets = buffers.start_offsets;
    // Offsets hold one entry more than there are rows. With {0, 2, 2, 3} the loop sorts [0, 2),
    // the empty [2, 2) and [2, 3). Writing the bound as row + 1 keeps it from wrapping when the
    // list is empty.
    for (size_t row = 0; row + 1 < offsets.size(); ++row) {
      std::sort(buffers.u64_values.begin() + offsets[row], buffers.u64_values.begin() + offsets[row + 1]);
    }
  }
  // The length is kept until the values are out, because readers take the last four bytes first
  // and use them to split index from values.
  const uint32_t index_len = write_replayed_index(cardinality, num_rows, buffers, out);
  write_u64_codes(SpanIterable<uint64_t>(buffers.u64_values), kValueCodecs, out);
  kerrix_common::serialize(index_len, out);
}

// Values become u64 codes of the one type chosen for the whole column. Several values in a row
// keep their recorded order, as the sort flag is false.
void serialize_numerical_column(const ColumnWriter& column, RowId num_rows, NumericalType type,
                                std::optional<std::span<const RowId>> old_to_new, const MemoryArena& arena,
                                SpareBuffers& buffers, ByteWriter& out) {
  serialize_u64_based_column<NumericalValue>(
      column, num_rows, old_to_new, arena, buffers, false,
      [type](const NumericalValue& value) { return numerical_code(value, type); }, out);
}

// Same layout as the u64 based columns, but the replay fills the 128-bit buffer and the values go
// through the u128 writer.
void serialize_ip_addr_column(const ColumnWriter& column, RowId num_rows,
                              std::optional<std::span<const RowId>> old_to_new, const MemoryArena& arena,
                              SpareBuffers& buffers, ByteWriter& out) {
  const Cardinality cardinality = column.get_cardinality(num_rows);
  auto ops = column.operation_iterator<Ipv6Addr>(arena, old_to_new, buffers.operation_log);
  replay_operations(ops, cardinality, num_rows, buffers, buffers.u128_values, ipv6_to_u128);
  const uint32_t index_len = write_replayed_index(cardinality, num_rows, buffers, out);
  write_u128_column_values(SpanIterable<u128>(buffers.u128_values), out);
  kerrix_common::serialize(index_len, out);
}

// [dictionary][term ordinal column][u32 dictionary length].
void serialize_dictionary_column(const StrOrBytesColumnWriter& column, const DictionaryBuilder& dictionary,
                                 RowId num_rows, std::optional<std::span<const RowId>> old_to_new,
                                 const MemoryArena& arena, SpareBuffers& buffers, ByteWriter& out) {
  // Each entry pairs a term with the id it carries in the column's log; the position in this list
  // becomes its final ordinal.
  const auto terms = dictionary.sorted_terms(arena);
  std::vector<uint32_t> term_id_mapping(terms.size());
  // Counts the dictionary bytes alone: the ordinal column further down writes to `out` directly
  // and so stays out of the total.
  kerrix_common::CountingWriter<ByteWriter*> dictionary_out(&out);
  {
    kerrix_sstable::Writer<kerrix_sstable::EmptyValueWriter> table(dictionary_out);
    for (size_t ord = 0; ord < terms.size(); ++ord) {
      const auto& [term, unordered_id] = terms[ord];
      // An sstable takes its keys in ascending order, which the sorted list provides.
      table.insert(std::string_view(reinterpret_cast<const char*>(term.data()), term.size()), {});
      // Indexed by the logged id. If "b" has id 0 and "a" has id 1, the sorted terms are a, b and
      // the mapping becomes {1, 0}.
      term_id_mapping[unordered_id] = static_cast<uint32_t>(ord);
    }
    std::move(table).finish();
  }
  // Ids turn into ordinals during the replay, before any sort within a row, so such a sort follows
  // the order of the terms and not that of the ids.
  serialize_u64_based_column<uint32_t>(
      column.column_writer, num_rows, old_to_new, arena, buffers, column.sort_values_within_row,
      [&](uint32_t unordered_id) { return uint64_t{term_id_mapping[unordered_id]}; }, out);
  // This length comes last because the ordinal column already ends in its own index length; a
  // reader peels off the dictionary length first.
  kerrix_common::serialize(static_cast<uint32_t>(dictionary_out.written_bytes()), out);
}

// Finds or creates the Bytes or Str column of `key`, a new one with a new dictionary.
template <typename Update>
void update_dictionary_column(ArenaHashMap& map, std::span<const uint8_t> key,
                              std::vector<DictionaryBuilder>& dictionaries, Update&& update) {
  map.mutate_or_create<StrOrBytesColumnWriter>(key, [&](std::optional<StrOrBytesColumnWriter> old) {
    StrOrBytesColumnWriter column;
    if (old) {
      column = *old;
    } else {
      // The id is the position the new dictionary is about to take, so it must be read before
      // emplace_back: with two dictionaries present the column gets 2. An index also stays valid
      // when the vector reallocates, which a pointer would not.
      column.dictionary_id = static_cast<uint32_t>(dictionaries.size());
      dictionaries.emplace_back();
    }
    // Runs after the dictionary exists, since the recording updates are handed the vector that
    // holds it.
    update(column);
    return column;
  });
}

template <OperationValue T>
void record_plain(ArenaHashMap& map, std::string_view column_name, RowId row, const T& value, MemoryArena& arena) {
  // The callback gets the stored column state by value and returns the new one. Without the
  // return, what record changed in the state would be lost.
  map.mutate_or_create<ColumnWriter>(column_key(column_name), [&](std::optional<ColumnWriter> old) {
    ColumnWriter column = old.value_or(ColumnWriter{});
    column.record(row, value, arena);
    return column;
  });
}

}  // namespace

// Str and Bytes live in separate maps, so one name can carry a column of each type.
void ColumnarWriter::record_str(RowId row, std::string_view column_name, std::string_view value) {
  update_dictionary_column(str_map_, column_key(column_name), dictionaries_, [&](StrOrBytesColumnWriter& column) {
    column.record_bytes(row, bytes_of(value), dictionaries_, arena_);
  });
}

void ColumnarWriter::record_bytes(RowId row, std::string_view column_name, std::span<const uint8_t> value) {
  update_dictionary_column(bytes_map_, column_key(column_name), dictionaries_, [&](StrOrBytesColumnWriter& column) {
    column.record_bytes(row, value, dictionaries_, arena_);
  });
}

void ColumnarWriter::record_bool(RowId row, std::string_view column_name, bool value) {
  record_plain(bool_map_, column_name, row, value, arena_);
}

void ColumnarWriter::record_ip_addr(RowId row, std::string_view column_name, const Ipv6Addr& value) {
  record_plain(ip_addr_map_, column_name, row, value, arena_);
}

void ColumnarWriter::record_datetime(RowId row, std::string_view column_name, int64_t timestamp) {
  // Timestamps are logged as i64 numerical values, which lets sort_order and the numerical
  // serializer read them like any other number.
  record_plain(datetime_map_, column_name, row, NumericalValue::i64(timestamp), arena_);
}

// The output type is not settled here. It is read from compatible_numerical_types when the column
// is sorted on or serialized.
void ColumnarWriter::record(RowId row, std::string_view column_name, const NumericalValue& value) {
  numerical_map_.mutate_or_create<NumericalColumnWriter>(
      column_key(column_name), [&](std::optional<NumericalColumnWriter> old) {
        NumericalColumnWriter column = old.value_or(NumericalColumnWriter{});
        column.record_numerical_value(row, value, arena_);
        return column;
      });
}

// Declares a column, which then appears in the output even if no row has a value for it. The sort
// flag is checked before any map is touched.
void ColumnarWriter::record_column_type(std::string_view column_name, ColumnType type, bool sort_values_within_row) {
  if (sort_values_within_row && type != ColumnType::Bytes && type != ColumnType::Str) {
    kerrix_common::fatal("sort_values_within_row is only allowed for Bytes and Str columns");
  }
  const std::span<const uint8_t> key = column_key(column_name);
  switch (type) {
    case ColumnType::I64:
    case ColumnType::U64:
    case ColumnType::F64: {
      const auto numerical_type = *to_numerical_type(type);
      numerical_map_.mutate_or_create<NumericalColumnWriter>(key, [&](std::optional<NumericalColumnWriter> old) {
        NumericalColumnWriter column = old.value_or(NumericalColumnWriter{});
        // Values recorded earlier may already rule the type out, and forcing it over them is
        // fatal.
        if (!column.compatible_numerical_types.is_type_accepted(numerical_type)) {
          kerrix_common::fatal("assertion failed: self.compatible_numerical_types.is_type_accepted(numerical_type)");
        }
        column.compatible_numerical_types = CompatibleNumericalTypes::forced(numerical_type);
        return column;
      });
      return;
    }
    case ColumnType::Bytes:
    case ColumnType::Str:
      update_dictionary_column(type == ColumnType::Str ? str_map_ : bytes_map_, key, dictionaries_,
                               [&](StrOrBytesColumnWriter& column) {
                                 // The latest call wins. The flag is read only at serialization,
                                 // so it also governs values recorded before it was set.
                                 column.sort_values_within_row = sort_values_within_row;
                               });
      return;
    case ColumnType::Bool: create_or_keep<ColumnWriter>(bool_map_, key); return;
    case ColumnType::IpAddr: create_or_keep<ColumnWriter>(ip_addr_map_, key); return;
    case ColumnType::DateTime: create_or_keep<ColumnWriter>(datetime_map_, key); return;
  }
}

size_t ColumnarWriter::mem_usage() const {
  size_t total = arena_.mem_usage();
  for (const ArenaHashMap* map : {&numerical_map_, &datetime_map_, &bool_map_, &ip_addr_map_, &bytes_map_, &str_map_}) {
    total += map->mem_usage();
  }
  for (const DictionaryBuilder& dictionary : dictionaries_) total += dictionary.mem_usage();
  return total;
}

size_t ColumnarWriter::used_bytes() const {
  size_t total = arena_.used_bytes();
  for (const ArenaHashMap* map : {&numerical_map_, &datetime_map_, &bool_map_, &ip_addr_map_, &bytes_map_, &str_map_}) {
    total += map->used_bytes();
  }
  // Dictionaries add the same figure here as in mem_usage, so the two totals differ only through
  // the arena and the maps.
  for (const DictionaryBuilder& dictionary : dictionaries_) total += dictionary.mem_usage();
  return total;
}

// Returns the row ids ordered by the first value of `field`, or an empty list if it names neither
// a numerical nor a datetime column. The numerical column wins when both exist. A name with a 0
// byte is merely not found here, while recording under it is fatal.
std::vector<RowId> ColumnarWriter::sort_order(std::string_view field, RowId num_rows, bool reversed) const {
  const std::span<const uint8_t> key = bytes_of(field);
  ColumnWriter column;
  NumericalType type = NumericalType::I64;
  if (const auto numerical = numerical_map_.get<NumericalColumnWriter>(key)) {
    column = numerical->column_writer;
    type = numerical->compatible_numerical_types.numerical_type();
  } else if (const auto datetime = datetime_map_.get<ColumnWriter>(key)) {
    column = *datetime;
  } else {
    return {};
  }
  // Exact order-preserving codes of the column's type; a row without value sorts as 0.
  std::vector<uint64_t> keys(num_rows, numerical_code(NumericalValue::i64(0), type));
  std::vector<uint8_t> log;
  auto ops = column.operation_iterator<NumericalValue>(arena_, std::nullopt, log);
  // Holds a row from its new-doc marker until its first value, then resets, so later values of
  // that row are ignored: a row with 9 and 4 sorts as 9.
  std::optional<RowId> current;
  while (const auto op = ops.next()) {
    if (op->is_new_doc) {
      current = op->row;
    } else if (current) {
      // Rows at or past num_rows may be in the log but have no slot in `keys`.
      if (*current < num_rows) keys[*current] = numerical_code(op->value, type);
      current.reset();
    }
  }
  std::vector<RowId> rows(num_rows);
  std::iota(rows.begin(), rows.end(), RowId{0});
  // The comparison is flipped instead of the result, so ties keep ascending row order both ways.
  // Keys {5, 7, 5} reversed give rows 1, 0, 2; turning the ascending order around would give 1, 2,
  // 0.
  if (reversed) {
    std::stable_sort(rows.begin(), rows.end(), [&](RowId a, RowId b) { return keys[a] > keys[b]; });
  } else {
    std::stable_sort(rows.begin(), rows.end(), [&](RowId a, RowId b) { return keys[a] < keys[b]; });
  }
  return rows;
}

void ColumnarWriter::serialize(RowId num_rows, std::optional<std::span<const RowId>> old_to_new, ByteWriter& out) {
  struct Entry {
    std::span<const uint8_t> name;
    ColumnType type;
    const ArenaHashMap* map;
    Addr value;
  };
  std::vector<Entry> columns;
  const auto list = [&](const ArenaHashMap& map, std::optional<ColumnType> type) {
    map.for_each([&](std::span<const uint8_t> name, Addr value) {
      // Only the numerical map mixes types, so its columns are asked for theirs; the other maps
      // pass a fixed one.
      const ColumnType column_type =
          type ? *type
               : to_column_type(map.read<NumericalColumnWriter>(value).compatible_numerical_types.numerical_type());
      columns.push_back({name, column_type, &map, value});
    });
  };
  list(numerical_map_, std::nullopt);
  list(bytes_map_, ColumnType::Bytes);
  list(str_map_, ColumnType::Str);
  list(bool_map_, ColumnType::Bool);
  list(ip_addr_map_, ColumnType::IpAddr);
  list(datetime_map_, ColumnType::DateTime);
  // This is the byte order of the directory keys (name, 0 byte, type), and the directory is a
  // table that needs ascending keys. "a" comes before "ab" in both.
  std::sort(columns.begin(), columns.end(), [](const Entry& a, const Entry& b) {
    if (!std::ranges::equal(a.name, b.name)) return std::ranges::lexicographical_compare(a.name, b.name);
    return a.type < b.type;
  });

  ColumnarSerializer serializer(out);
  for (const Entry& entry : columns) {
    ColumnSerializer column = serializer.start_serialize_column(entry.name, entry.type);
    switch (entry.type) {
      case ColumnType::I64:
      case ColumnType::U64:
      case ColumnType::F64:
        serialize_numerical_column(entry.map->read<NumericalColumnWriter>(entry.value).column_writer, num_rows,
                                   *to_numerical_type(entry.type), old_to_new, arena_, buffers_, column);
        break;
      case ColumnType::DateTime:
        // Datetimes were logged as i64, so they are coded as I64 whatever type the directory
        // shows.
        serialize_numerical_column(entry.map->read<ColumnWriter>(entry.value), num_rows, NumericalType::I64,
                                   old_to_new, arena_, buffers_, column);
        break;
      case ColumnType::Bool:
        serialize_u64_based_column<bool>(
            entry.map->read<ColumnWriter>(entry.value), num_rows, old_to_new, arena_, buffers_, false,
            [](bool value) { return to_ordered_u64(value); }, column);
        break;
      case ColumnType::IpAddr:
        serialize_ip_addr_column(entry.map->read<ColumnWriter>(entry.value), num_rows, old_to_new, arena_, buffers_,
                                 column);
        break;
      case ColumnType::Bytes:
      case ColumnType::Str: {
        const auto writer = entry.map->read<StrOrBytesColumnWriter>(entry.value);
        serialize_dictionary_column(writer, dictionaries_[writer.dictionary_id], num_rows, old_to_new, arena_,
                                    buffers_, column);
        break;
      }
    }
    // Adds the column's byte range to the directory, so it must follow the column's last byte.
    column.finalize();
  }
  std::move(serializer).finalize(num_rows);
}

}  // namespace kerrix_columnar
