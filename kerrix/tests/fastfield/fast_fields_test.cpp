// Documents through the fast-field writer into a `.fast` file and back through the readers.
#include <gtest/gtest.h>

#include "kerrix/fastfield/fast_field_readers.h"
#include "kerrix/fastfield/fast_fields_writer.h"
#include "kerrix/kerrix_error.h"
#include "test_support/log_capture.h"

namespace kerrix {
namespace {

using kerrix_columnar::Column;
using kerrix_columnar::ColumnType;
using kerrix_columnar::DictionaryEncodedColumn;
using kerrix_columnar::RowId;

constexpr NumericOptions kFastNumber{.fast = true};

// Keeps the field handles beside the schema they belong to, so tests can address fields without
// looking up names.
struct Fixture {
  Schema schema;
  Field title, body, tags, when, attrs, dotted, count;
};

// Covers the ways a field can become a column. The title is kept as one term, while the body goes
// through the "default" tokenizer. The two JSON fields differ only in expand_dots_enabled. The
// facet field has no fast option set and still gets a column; "slow" is a plain number without the
// option and gets none.
Fixture make_schema() {
  SchemaBuilder builder;
  Fixture f;
  f.title = builder.add_field({"title", FieldType::text(TextOptions{.fast = FastFieldTextOptions::flag(true)})});
  f.body = builder.add_field(
      {"body", FieldType::text(TextOptions{.fast = FastFieldTextOptions::tokenized("default")})});
  f.tags = builder.add_field({"tags", FieldType::facet(FacetOptions{})});
  f.when = builder.add_field({"when", FieldType::date(DateOptions{.fast = true})});
  f.attrs = builder.add_field(
      {"attrs", FieldType::json_object(JsonObjectOptions{.fast = FastFieldTextOptions::flag(true)})});
  f.dotted = builder.add_field({"dotted", FieldType::json_object(JsonObjectOptions{
                                              .fast = FastFieldTextOptions::flag(true), .expand_dots_enabled = true})});
  f.count = builder.add_field({"count", FieldType::u64(kFastNumber)});
  builder.add_field({"slow", FieldType::u64(NumericOptions{})});
  f.schema = std::move(builder).build();
  return f;
}

// Serializes the columns to memory and opens the bytes again. The row count is passed in because
// the last rows may hold no value in any column, and the caller knows how many documents it means.
FastFieldReaders write_and_open(FastFieldsWriter& writer, const Schema& schema, RowId num_rows) {
  kerrix_common::VecWriter out;
  writer.columnar_writer().serialize(num_rows, std::nullopt, out);
  return FastFieldReaders::open(kerrix_common::FileSlice::from_bytes(std::move(out).take()), schema);
}

// Gives the string values of one row in stored order. The column must exist and be a string
// column; otherwise at() or std::get throws and the test fails.
std::vector<std::string> terms_of_row(const FastFieldReaders& readers, const std::string& column, RowId row) {
  const auto handle = readers.columnar().read_columns(column).at(0);
  const DictionaryEncodedColumn dictionary = std::get<kerrix_columnar::StrColumn>(handle.open().kind).column;
  std::vector<std::string> terms;
  // Streams the whole dictionary into a vector, so that the position of a term equals its ordinal
  // and can be used as an index below.
  auto stream = dictionary.dictionary->stream();
  while (stream.advance()) terms.emplace_back(stream.key());
  std::vector<std::string> values;
  // A row maps to a half-open range of value positions, which is empty for a row without values
  // and longer than one for a row with several.
  const auto range = dictionary.term_ord_column.index.value_row_ids(row);
  for (uint32_t i = range.start; i < range.end; ++i) values.push_back(terms.at(dictionary.term_ord_column.values->get_val(i)));
  return values;
}

// Wraps a number in the given count of objects, from the inside out: nested(2) is {"k": {"k": 1}}.
// The number itself is not counted as a level.
OwnedValue nested(int levels) {
  OwnedValue value = OwnedValue::u64(1);
  for (int i = 0; i < levels; ++i) {
    OwnedObject object;
    object.insert("k", std::move(value));
    value = OwnedValue::object(std::move(object));
  }
  return value;
}

// Builds a column name as the writer spells it, with the byte 1 between segments: {"attrs", "a"}
// becomes "attrs\x01a". A dot inside a segment stays a plain character.
std::string path_of(std::initializer_list<std::string> segments) {
  std::string path;
  for (const auto& segment : segments) path += (path.empty() ? "" : "\x01") + segment;
  return path;
}

TEST(FastFieldsWriterTest, ValuesOfEachKindReachTheirColumns) {
  const Fixture f = make_schema();
  auto writer = FastFieldsWriter::from_schema_and_tokenizer_manager(f.schema, TokenizerManager::with_builtin_analyzers());
  writer.add_document(0, f.tags, OwnedValue::facet(Facet::from_text("/z/a")));
  writer.add_document(0, f.tags, OwnedValue::facet(Facet::from_text("/b")));
  writer.add_document(0, f.title, OwnedValue::str("Hello World"));
  writer.add_document(0, f.body, OwnedValue::str("Hello World"));
  // Dates lose their fraction of a second. The pair of 1.5 s and -1.5 s shows that the cut goes
  // toward zero: the results are 1 s and -1 s, where rounding down would give -2 s.
  writer.add_document(0, f.when, OwnedValue::date(kerrix_common::DateTime::from_timestamp_nanos(1'500'000'000)));
  writer.add_document(1, f.when, OwnedValue::date(kerrix_common::DateTime::from_timestamp_nanos(-1'500'000'000)));
  // An array adds its elements to the same row, and the null adds nothing, so row 0 ends up with
  // two values.
  writer.add_document(0, f.count, OwnedValue::array({OwnedValue::u64(3), OwnedValue::null(), OwnedValue::u64(4)}));
  const FastFieldReaders readers = write_and_open(writer, f.schema, 2);

  // "/b" was added second but comes first. The facet terms have no leading slash and a zero byte
  // between segments, hence the explicit length of 3 for the second literal.
  EXPECT_EQ(terms_of_row(readers, "tags", 0), (std::vector<std::string>{"b", std::string("z\0a", 3)}));
  EXPECT_EQ(terms_of_row(readers, "title", 0), (std::vector<std::string>{"Hello World"}));
  EXPECT_EQ(terms_of_row(readers, "body", 0), (std::vector<std::string>{"hello", "world"}));
  const auto dates = std::get<Column<kerrix_common::DateTime>>(readers.columnar().read_columns("when").at(0).open().kind);
  EXPECT_EQ(dates.values->get_val(0).into_timestamp_nanos(), 1'000'000'000);
  EXPECT_EQ(dates.values->get_val(1).into_timestamp_nanos(), -1'000'000'000);
  const auto counts = readers.u64_lenient_for_type(std::nullopt, "count");
  ASSERT_TRUE(counts.has_value());
  EXPECT_EQ(counts->second, ColumnType::U64);
  // The difference between the ends of the range is the number of values in row 0: 3 and 4,
  // without the null.
  EXPECT_EQ(counts->first.index.value_row_ids(0).end - counts->first.index.value_row_ids(0).start, 2U);
  EXPECT_TRUE(readers.columnar().read_columns("slow").empty());
}

TEST(FastFieldsWriterTest, JsonLeavesGoToTheirPathColumns) {
  const Fixture f = make_schema();
  auto writer = FastFieldsWriter::from_schema_and_tokenizer_manager(f.schema, TokenizerManager::with_builtin_analyzers());
  OwnedObject inner;
  inner.insert("b", OwnedValue::u64(1));
  OwnedObject attrs;
  attrs.insert("a", OwnedValue::object(inner));
  attrs.insert("x.y", OwnedValue::boolean(true));
  // The explicit length of 7 keeps the zero byte and the text after it in the key. Neither this
  // leaf nor the IP address appears among the expected columns.
  attrs.insert(std::string("bad\0key", 7), OwnedValue::u64(9));
  attrs.insert("ip", OwnedValue::ip_addr(Ipv6Addr{}));
  writer.add_document(0, f.attrs, OwnedValue::object(attrs));
  writer.add_document(0, f.dotted, OwnedValue::object(attrs));
  // Twenty levels are the deepest accepted value and 21 are one too many, so the pair pins the
  // limit from both sides.
  writer.add_document(1, f.attrs, nested(20));
  writer.add_document(2, f.dotted, nested(21));
  (void)test_support::take_log_messages("kerrix::fastfield=debug", "kerrix::fastfield::writer");
  // The messages of the earlier documents were taken just before, so the count below belongs to
  // this one document.
  writer.add_document(3, f.attrs, OwnedValue::object(attrs));
  const auto messages = test_support::take_log_messages("kerrix::fastfield=debug", "kerrix::fastfield::writer");
  ASSERT_EQ(messages.size(), 2U);
  EXPECT_EQ(messages[0].rfind("WARN", 0), 0U) << messages[0];
  EXPECT_EQ(messages[1], "DEBUG not implemented: IP address support in dynamic fields is not yet implemented");

  const FastFieldReaders readers = write_and_open(writer, f.schema, 4);
  std::vector<std::string> names;
  for (const auto& [name, handle] : readers.columnar().named_column_handles()) names.push_back(name);
  std::string twenty_deep = "attrs";
  for (int i = 0; i < 20; ++i) twenty_deep += "\x01k";  // the 21-deep value under "dotted" is absent
  // One path can have several columns of different types, which would repeat its name. unique()
  // drops neighbours only, so this relies on equal names being listed next to each other.
  names.erase(std::unique(names.begin(), names.end()), names.end());
  // With dots expanded, the key "x.y" becomes two segments under "dotted", while under "attrs" it
  // stays one. The text, facet, date and number columns are listed although no document here gave
  // them a value; "slow" is absent.
  const std::vector<std::string> expected = {
      path_of({"attrs", "a", "b"}), twenty_deep, path_of({"attrs", "x.y"}), "body", "count",
      path_of({"dotted", "a", "b"}), path_of({"dotted", "x", "y"}), "tags", "title", "when"};
  EXPECT_EQ(names, expected);
}

TEST(FastFieldReadersTest, ResolveFieldNamesTheColumnOrRefuses) {
  const Fixture f = make_schema();
  auto writer = FastFieldsWriter::from_schema_and_tokenizer_manager(f.schema, TokenizerManager::with_builtin_analyzers());
  // No document is written, so the names below are resolved from the schema and not from columns
  // that happen to exist.
  const FastFieldReaders readers = write_and_open(writer, f.schema, 0);
  EXPECT_EQ(readers.resolve_field("attrs.a.b"), path_of({"attrs", "a", "b"}));
  // The escaped dot keeps "x.y" together as one key, but this field expands dots in keys, so the
  // name still splits in two. That matches how the writer stored it.
  EXPECT_EQ(readers.resolve_field("dotted.x\\.y"), path_of({"dotted", "x", "y"}));
  EXPECT_EQ(readers.resolve_field("title"), "title");
  // A name that the schema does not know is answered with nullopt, in contrast to the known fields
  // below, which throw.
  EXPECT_EQ(readers.resolve_field("nothing"), std::nullopt);
  // Three refusals with the same error: a JSON field without a path into it, a path below a text
  // field, and a field without the fast option.
  for (const std::string name : {"attrs", "title.x", "slow"}) {
    try {
      (void)readers.resolve_field(name);
      ADD_FAILURE() << name;
    } catch (const KerrixError& error) {
      EXPECT_EQ(error.kind(), KerrixError::Kind::InvalidArgument);
      EXPECT_EQ(*error.text(), "Field \"" + name + "\" is not configured as fast field");
    }
  }
}

TEST(FastFieldReadersTest, LenientColumnIsTheFirstInTypeCodeOrder) {
  SchemaBuilder builder;
  const Field attrs = builder.add_field(
      {"attrs", FieldType::json_object(JsonObjectOptions{.fast = FastFieldTextOptions::flag(true)})});
  const Schema schema = std::move(builder).build();
  auto writer = FastFieldsWriter::from_schema_and_tokenizer_manager(schema, TokenizerManager::with_builtin_analyzers());
  // The same path holds a string in one row and a negative number in the other, so it gets two
  // columns of different types.
  OwnedObject first;
  first.insert("v", OwnedValue::str("text"));
  OwnedObject second;
  second.insert("v", OwnedValue::i64(-1));
  writer.add_document(0, attrs, OwnedValue::object(first));
  writer.add_document(1, attrs, OwnedValue::object(second));
  const FastFieldReaders readers = write_and_open(writer, schema, 2);
  // Without a list of allowed types the number column wins, although the string was written first.
  EXPECT_EQ(readers.u64_lenient_for_type(std::nullopt, "attrs.v")->second, ColumnType::I64);
  const ColumnType only_str[] = {ColumnType::Str};
  // The type list filters the candidates before the first is chosen, so the string column becomes
  // reachable. A list that matches no column gives an empty result.
  EXPECT_EQ(readers.u64_lenient_for_type(only_str, "attrs.v")->second, ColumnType::Str);
  const ColumnType only_ip[] = {ColumnType::IpAddr};
  EXPECT_FALSE(readers.u64_lenient_for_type(only_ip, "attrs.v").has_value());
  EXPECT_TRUE(readers.dynamic_column_handle("attrs.v", ColumnType::Str).has_value());
  EXPECT_FALSE(readers.dynamic_column_handle("attrs.v", ColumnType::F64).has_value());
  // The field name is printed quoted, with the quote inside it escaped, within the single quotes
  // of the message.
  EXPECT_EQ(std::string(FastFieldNotAvailableError("a\"b").what()), "Fast field not available: '\"a\\\"b\"'");
}

// The tokenizer name is looked up when the writer is created, so a wrong schema fails before any
// document is added.
TEST(FastFieldsWriterTest, UnknownFastTokenizerIsRefused) {
  SchemaBuilder builder;
  builder.add_field({"t", FieldType::text(TextOptions{.fast = FastFieldTextOptions::tokenized("nope")})});
  const Schema schema = std::move(builder).build();
  try {
    (void)FastFieldsWriter::from_schema_and_tokenizer_manager(schema, TokenizerManager::with_builtin_analyzers());
    ADD_FAILURE() << "no error";
  } catch (const KerrixError& error) {
    EXPECT_EQ(error.kind(), KerrixError::Kind::InvalidArgument);
    EXPECT_EQ(*error.text(), "Tokenizer \"nope\" not found");
  }
}

}  // namespace
}  // namespace kerrix
