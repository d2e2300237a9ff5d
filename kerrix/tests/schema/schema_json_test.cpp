/*
 * Pins how a schema is written as JSON and which JSON is accepted when reading one. Writing is
 * compared as exact text, so key order and the choice between omitting a key and writing null are
 * part of the contract. Reading is more tolerant, and a table of refusals fixes the messages for
 * what it rejects. Randomly built schemas then check that reading back what was written gives an
 * equal schema and the same bytes.
 */
#include "kerrix/schema/schema_json.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>

#include "project_schema.h"

namespace kerrix {
namespace {

// Both steps report bad input as a SchemaError, so the tests need not know whether the parser or
// the schema reader refused it.
Schema read(std::string_view text) {
  return schema_from_json(parse_json_strict(text));
}

std::string read_error(std::string_view text) {
  try {
    (void)read(text);
  } catch (const SchemaError& error) {
    EXPECT_EQ(error.kind(), SchemaError::Kind::InvalidJson);
    return error.what();
  }
  // ADD_FAILURE rather than FAIL, because FAIL returns without a value and cannot be used in a
  // function that returns a string. The empty result then fails the caller's comparison too.
  ADD_FAILURE() << "accepted: " << text;
  return "";
}

FieldEntry only_entry(std::string_view options, std::string_view type = "text") {
  // Doubled braces are literal braces for fmt. The type is put inside quotes, so tests that give
  // it as a number or a map must call read() themselves.
  Schema schema = read(fmt::format(R"([{{"name":"f","type":"{}","options":{}}}])", type, options));
  EXPECT_EQ(schema.num_fields(), 1u);
  return schema.get_field_entry(Field{0});
}

TEST(SchemaJson, ProjectSchemaByteForByte) {
  const std::string expected =
      R"([{"name":"chunk_id","type":"u64","options":{"indexed":true,"fieldnorms":false,"fast":false,"stored":true}},)"
      R"({"name":"content","type":"text","options":{"indexing":{"record":"position","fieldnorms":true,"tokenizer":"default"},"stored":false,"fast":false}},)"
      R"({"name":"path","type":"text","options":{"indexing":{"record":"basic","fieldnorms":true,"tokenizer":"raw"},"stored":true,"fast":false}},)"
      R"({"name":"signature","type":"text","options":{"indexing":{"record":"position","fieldnorms":true,"tokenizer":"default"},"stored":false,"fast":false}},)"
      R"({"name":"kind","type":"text","options":{"indexing":{"record":"basic","fieldnorms":true,"tokenizer":"raw"},"stored":true,"fast":false}}])";
  Schema schema = testing_support::project_schema();
  // dump() is compared as a string, so a change in key order fails here even though the JSON would
  // mean the same.
  EXPECT_EQ(schema_to_json(schema).dump(), expected);
  EXPECT_EQ(read(expected), schema);
}

TEST(SchemaJson, WrittenFormsPerKind) {
  SchemaBuilder builder;
  builder.add_field({"t", FieldType::text({})});
  builder.add_field({"c", FieldType::text({.coerce = true})});
  builder.add_field({"ip", FieldType::ip_addr({.fast = true})});
  builder.add_field({"j", FieldType::json_object({.fast = FastFieldTextOptions::tokenized("raw")})});
  builder.add_field({"d", FieldType::date({.precision = DateTimePrecision::Microseconds})});
  builder.add_field({"h", FieldType::facet({.stored = true})});
  Schema schema = std::move(builder).build();
  auto json = schema_to_json(schema);
  // Text options leave out absent indexing and a false coerce, while the JSON object below writes
  // its absent indexing as null.
  EXPECT_EQ(json[0]["options"].dump(), R"({"stored":false,"fast":false})");
  EXPECT_EQ(json[1]["options"].dump(), R"({"stored":false,"fast":false,"coerce":true})");
  // The key order differs between kinds: an IP address starts with "fast", a date with "indexed".
  EXPECT_EQ(json[2]["options"].dump(), R"({"fast":true,"stored":false,"indexed":false,"fieldnorms":false})");
  EXPECT_EQ(json[3]["options"].dump(),
            R"({"stored":false,"indexing":null,"fast":{"with_tokenizer":"raw"},"expand_dots_enabled":false})");
  EXPECT_EQ(json[4]["options"].dump(),
            R"({"indexed":false,"fieldnorms":false,"fast":false,"stored":false,"precision":"microseconds"})");
  EXPECT_EQ(json[5]["options"].dump(), R"({"stored":true})");
  EXPECT_EQ(read(json.dump()), schema);
}

TEST(SchemaJson, LenientReading) {
  // Text options may all be missing and then take their defaults.
  EXPECT_EQ(only_entry("{}").field_type, FieldType::text({}));
  // Keys may come in any order, and the unknown key "comment" is skipped.
  EXPECT_EQ(read(R"([{"options":{},"type":"text","name":"f","comment":1}])").get_field_entry(Field{0}).field_type,
            FieldType::text({}));
  // Missing fieldnorms, and null in the next check, both read as true for this indexed field.
  EXPECT_EQ(only_entry(R"({"indexed":true,"stored":false})", "u64").field_type,
            FieldType::u64({.indexed = true, .fieldnorms = true}));
  EXPECT_EQ(only_entry(R"({"indexed":true,"fieldnorms":null,"stored":false})", "u64").field_type,
            FieldType::u64({.indexed = true, .fieldnorms = true}));
  EXPECT_EQ(only_entry(R"({"indexed":true,"fast":false,"stored":false})", "bytes").field_type,
            FieldType::bytes({.indexed = true, .fieldnorms = true}));
  // A variant may be given as its index, as its name, or as a map with the name as its single key.
  // Index 2 counts through basic, freq and position.
  EXPECT_EQ(only_entry(R"({"indexing":{"record":2}})").field_type.index_record_option(),
            IndexRecordOption::WithFreqsAndPositions);
  EXPECT_EQ(only_entry(R"({"indexing":{"record":{"freq":null}}})").field_type.index_record_option(),
            IndexRecordOption::WithFreqs);
  // An empty object means indexing with default settings; null means no indexing.
  EXPECT_EQ(only_entry(R"({"indexing":{}})").field_type, FieldType::text({.indexing = TextFieldIndexing{}}));
  EXPECT_EQ(only_entry(R"({"indexing":null})").field_type, FieldType::text({}));
  EXPECT_EQ(only_entry(R"({"fast":{"with_tokenizer":"raw","x":1}})").field_type,
            FieldType::text({.fast = FastFieldTextOptions::tokenized("raw")}));
  // Options may also be an array, read by position: indexed, fieldnorms, fast, stored, coerce.
  // Four elements are enough here because the last one falls back to false.
  EXPECT_EQ(only_entry(R"([true,false,true,false])", "f64").field_type,
            FieldType::f64({.indexed = true, .fieldnorms = false, .fast = true}));
  EXPECT_EQ(only_entry(R"([true])", "facet").field_type, FieldType::facet({.stored = true}));
  EXPECT_EQ(only_entry(R"({"stored":true,"fast":false})", "json_object").field_type,
            FieldType::json_object({.stored = true}));
  // Kinds are counted from text as 0, which makes 8 the JSON object.
  EXPECT_EQ(
      read(R"([{"name":"f","type":8,"options":{"stored":true,"fast":true}}])").get_field_entry(Field{0}).field_type,
      FieldType::json_object({.stored = true, .fast = FastFieldTextOptions::flag(true)}));
  EXPECT_EQ(read(R"([{"name":"f","type":{"bool":{}},"options":[true,true,true,true,true]}])")
                .get_field_entry(Field{0})
                .field_type,
            FieldType::boolean({true, true, true, true, true}));
}

TEST(SchemaJson, Refusals) {
  struct Case {
    std::string text;
    std::string message;
  };
  // Messages are compared in full, so rewording one means changing its row here. The rows cover
  // missing and duplicate keys, unknown variants, wrong types and array lengths; the last one is a
  // well-formed list that the schema builder itself refuses.
  const std::vector<Case> cases{
      {R"([{"name":"f","type":"text"}])", "missing field `options`"},
      {R"([{"type":"text","options":{}}])", "missing field `name`"},
      {R"([{"name":"f","options":{}}])", "missing field `type`"},
      {R"([{"name":"f","name":"g","type":"text","options":{}}])", "duplicate field `name`"},
      {R"([{"name":"f","type":"text","options":{"stored":true,"stored":false}}])", "duplicate field `stored`"},
      {R"([{"name":"f","type":"json_object","options":{"stored":true}}])", "missing field `fast`"},
      {R"([{"name":"f","type":"u64","options":{"stored":true}}])", "missing field `indexed`"},
      {R"([{"name":"f","type":"ip_addr","options":{"fast":true,"stored":true,"indexed":true}}])",
       "missing field `fieldnorms`"},
      {R"([{"name":"f","type":"text","options":{"indexing":{"record":"Position"}}}])",
       "unknown variant `Position`, expected one of `basic`, `freq` or `position`"},
      {R"([{"name":"f","type":"text","options":{"indexing":{"record":3}}}])",
       "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {R"([{"name":"f","type":10,"options":{}}])", "invalid value: integer `10`, expected variant index 0 <= i < 10"},
      {R"([{"name":"f","type":{"text":null,"u64":null},"options":{}}])",
       "invalid type: map, expected a variant name or a map with that single name as key"},
      {R"([{"name":"f","type":"text","options":{"fast":"yes"}}])",
       "data did not match any variant of untagged enum FastFieldTextOptions"},
      {R"([{"name":"f","type":"u64","options":[true,true,true]}])",
       "invalid length 3, expected struct NumericOptions with 5 elements"},
      {R"([{"name":"f","type":"u64","options":[true,true,true,true,true,true]}])",
       "invalid length 6, expected struct NumericOptions with 5 elements"},
      {R"([{"name":"f","type":"u64","options":{"indexed":1,"stored":true}}])",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"name":"f"})", "invalid type: map, expected a sequence of field entries"},
      {R"([{"name":"f","type":"text","options":{}},{"name":"f","type":"text","options":{}}])",
       "Field already exists in schema f"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error(c.text), c.message) << c.text;
  // Text that is not JSON only has to be refused with some message; its wording is not fixed.
  EXPECT_FALSE(read_error("[").empty());
}

// Draws a field type with random options. It uses plain generator output with modulo and no
// standard distributions, whose results differ between libraries. The draws inside braces run left
// to right, so a fixed seed repeats the same schemas.
FieldType random_field_type(std::mt19937& rng) {
  auto flip = [&] { return (rng() & 1) != 0; };
  auto indexing = [&]() -> std::optional<TextFieldIndexing> {
    if (flip()) return std::nullopt;
    // One of the two tokenizer names holds a quote and a backslash, to exercise JSON escaping.
    return TextFieldIndexing{static_cast<IndexRecordOption>(rng() % 3), flip(), flip() ? "default" : "raw\"\\"};
  };
  auto fast = [&] {
    switch (rng() % 3) {
      case 0: return FastFieldTextOptions::flag(false);
      case 1: return FastFieldTextOptions::flag(true);
      default: return FastFieldTextOptions::tokenized("lower");
    }
  };
  NumericOptions numeric{flip(), flip(), flip(), flip(), flip()};
  // The last kind is handled by default. If kFieldKindCount grows, a new kind needs its own case,
  // or its draws would only produce more IP address fields.
  switch (rng() % kFieldKindCount) {
    case 0: return FieldType::text({indexing(), flip(), fast(), flip()});
    case 1: return FieldType::u64(numeric);
    case 2: return FieldType::i64(numeric);
    case 3: return FieldType::f64(numeric);
    case 4: return FieldType::boolean(numeric);
    case 5: return FieldType::date({flip(), flip(), flip(), flip(), static_cast<DateTimePrecision>(rng() % 4)});
    case 6: return FieldType::facet({flip()});
    case 7: return FieldType::bytes({flip(), flip(), flip(), flip()});
    case 8: return FieldType::json_object({flip(), indexing(), fast(), flip()});
    default: return FieldType::ip_addr({flip(), flip(), flip(), flip()});
  }
}

TEST(SchemaJson, RandomSchemasRoundTripWithIdenticalBytes) {
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    SchemaBuilder builder;
    // Zero is possible, so the empty schema is covered too.
    size_t n = rng() % 12;
    // The index i makes names unique within a schema, which add_field requires. The dot,
    // backslash, quote and é in each name test escaping.
    for (size_t i = 0; i < n; ++i) builder.add_field({fmt::format("f{}.\\\"é{}", round, i), random_field_type(rng)});
    Schema schema = std::move(builder).build();
    std::string text = schema_to_json(schema).dump();
    Schema again = read(text);
    EXPECT_EQ(again, schema);
    // Equal schemas could still be written differently, so the text is compared as well.
    EXPECT_EQ(schema_to_json(again).dump(), text);
  }
}

}  // namespace
}  // namespace kerrix
