/*
 * Checks how a schema is built, searched by path and queried for the properties of its fields. The
 * builder numbers fields as they are added and is consumed by build(). Path lookup returns a field
 * together with the rest of the path, which a JSON field can use as a path inside its value. The
 * last tests pin what each kind of field reports, including where it departs from the options it
 * was given.
 */
#include "kerrix/schema/schema.h"

#include <gtest/gtest.h>

#include "kerrix/schema/term.h"
#include "project_schema.h"

namespace kerrix {
namespace {

FieldEntry json_field(std::string name) {
  return {std::move(name), FieldType::json_object(JsonObjectOptions{.stored = true, .indexing = TextFieldIndexing{}})};
}

FieldEntry text_field(std::string name) {
  return {std::move(name), FieldType::text(TextOptions{})};
}

TEST(SchemaBuilder, NumbersFieldsInOrderAndRefusesDuplicates) {
  SchemaBuilder builder;
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(builder.add_field(text_field("f" + std::to_string(i))), Field{i});
  try {
    // The refused field must leave no trace: the schema built afterwards still has five fields,
    // and f4 still has number 4.
    builder.add_field(text_field("f2"));
    FAIL();
  } catch (const SchemaError& error) {
    EXPECT_EQ(error.kind(), SchemaError::Kind::FieldAlreadyExists);
    EXPECT_STREQ(error.what(), "Field already exists in schema f2");
  }
  Schema schema = std::move(builder).build();
  EXPECT_EQ(schema.num_fields(), 5u);
  EXPECT_EQ(schema.get_field("f4"), Field{4});
  try {
    (void)schema.get_field("nope");
    FAIL();
  } catch (const SchemaError& error) {
    EXPECT_EQ(error.kind(), SchemaError::Kind::FieldNotFound);
    EXPECT_STREQ(error.what(), "The field does not exist: 'nope'");
  }
}

TEST(Schema, FindFieldResolvesLongestPrefix) {
  SchemaBuilder builder;
  builder.add_field(json_field("attrs"));  // 0
  builder.add_field(json_field("a"));      // 1
  builder.add_field(json_field("a.b"));    // 2
  builder.add_field(text_field("x"));      // 3
  Schema schema = std::move(builder).build();
  struct Case {
    std::string path;
    // The expected field number and the unused rest of the path, or nullopt where no field may be
    // found.
    std::optional<std::pair<uint32_t, std::string>> expected;
  };
  // The longest field name that is a prefix ending at a dot wins: "a.b.c" gives field 2 with "c",
  // not field 1 with "b.c". An escaped dot can match a dot in a field name, but the returned rest
  // keeps its escapes, as in "c\\.d". Text fields return a rest as well.
  const std::vector<Case> cases{
      {"attrs.color.name", {{0, "color.name"}}},
      {"attrs", {{0, ""}}},
      {"a.b.c", {{2, "c"}}},
      {"a.x", {{1, "x"}}},
      {"a\\.b.c", {{2, "c"}}},
      {"a\\.b.c\\.d", {{2, "c\\.d"}}},
      {"x.", {{3, ""}}},
      {"x.y", {{3, "y"}}},
      {"", std::nullopt},
      {"nothing", std::nullopt},
      {"zz.y", std::nullopt},
  };
  for (const auto& c : cases) {
    auto found = schema.find_field(c.path);
    if (!c.expected) {
      EXPECT_FALSE(found.has_value()) << c.path;
      // Nothing was found, so the checks below have no value to read.
      continue;
    }
    ASSERT_TRUE(found.has_value()) << c.path;
    EXPECT_EQ(found->first.id, c.expected->first) << c.path;
    EXPECT_EQ(found->second, c.expected->second) << c.path;
  }
}

// Here no field "a" exists beside "a.b", so the match rests on the escaped dot being read as part
// of the name.
TEST(Schema, EscapedDotReachesDottedFieldOnly) {
  SchemaBuilder builder;
  builder.add_field(json_field("a.b"));
  Schema schema = std::move(builder).build();
  auto found = schema.find_field("a\\.b.c");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->first, Field{0});
  EXPECT_EQ(found->second, "c");
}

TEST(Schema, ProjectSchemaQueries) {
  Schema schema = testing_support::project_schema();
  const auto& chunk_id = schema.get_field_entry(Field{0});
  EXPECT_TRUE(chunk_id.is_indexed());
  EXPECT_TRUE(chunk_id.is_stored());
  EXPECT_FALSE(chunk_id.is_fast());
  EXPECT_FALSE(chunk_id.has_fieldnorms());
  // An indexed number reports the basic record option although it has no text indexing settings.
  EXPECT_EQ(chunk_id.field_type.index_record_option(), IndexRecordOption::Basic);
  // These are content and signature; the next loop takes path and kind.
  for (uint32_t id : {1u, 3u}) {
    const auto& entry = schema.get_field_entry(Field{id});
    EXPECT_EQ(entry.field_type.index_record_option(), IndexRecordOption::WithFreqsAndPositions);
    EXPECT_TRUE(entry.has_fieldnorms());
    EXPECT_FALSE(entry.is_stored());
  }
  for (uint32_t id : {2u, 4u}) {
    const auto& entry = schema.get_field_entry(Field{id});
    EXPECT_EQ(entry.field_type.index_record_option(), IndexRecordOption::Basic);
    EXPECT_TRUE(entry.has_fieldnorms());
    EXPECT_TRUE(entry.is_stored());
  }
  for (const auto& entry : schema.fields()) EXPECT_FALSE(entry.is_fast());
  EXPECT_EQ(schema.get_field_entry(Field{0}).field_type.value_type(), Type::U64);
  EXPECT_EQ(schema.get_field_entry(Field{1}).field_type.value_type(), Type::Str);
}

TEST(FieldType, QueriesPerKind) {
  // Facets report indexed and fast even with default options, and no fieldnorms.
  EXPECT_TRUE(FieldType::facet({}).is_indexed());
  EXPECT_TRUE(FieldType::facet({}).is_fast());
  EXPECT_FALSE(FieldType::facet({}).has_fieldnorms());
  auto json = FieldType::json_object({.indexing = TextFieldIndexing{.record = IndexRecordOption::WithFreqs},
                                      .fast = FastFieldTextOptions::tokenized("raw")});
  // Text indexing has fieldnorms on by default, yet a JSON object reports none.
  EXPECT_FALSE(json.has_fieldnorms());
  EXPECT_EQ(json.index_record_option(), IndexRecordOption::WithFreqs);
  EXPECT_EQ(json.fast_field_tokenizer(), "raw");
  EXPECT_TRUE(json.is_fast());
  // Numbers report fieldnorms only when they are indexed, whereas the bytes field below reports
  // its flag even without an index.
  EXPECT_FALSE(FieldType::u64({.indexed = false, .fieldnorms = true}).has_fieldnorms());
  EXPECT_EQ(FieldType::u64({.indexed = false}).index_record_option(), std::nullopt);
  EXPECT_TRUE(FieldType::bytes({.indexed = false, .fieldnorms = true}).has_fieldnorms());
  EXPECT_EQ(FieldType::ip_addr({}).value_type(), Type::IpAddr);
  EXPECT_EQ(FieldType::text({}).index_record_option(), std::nullopt);
}

}  // namespace
}  // namespace kerrix
