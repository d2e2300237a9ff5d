/*
 * Checks how JSON becomes owned values and how the object and document containers treat repeats.
 * Most cases go through the helper from, which parses text and converts it, so the JSON parser's
 * own choice of number type is part of what is tested. Objects are ordered by key and keep one
 * value per key, while documents keep insertion order and repeated fields.
 */
#include "kerrix/schema/value.h"

#include <gtest/gtest.h>

namespace kerrix {
namespace {

using kerrix_common::DateTime;

OwnedValue from(std::string_view json) {
  return OwnedValue::from_json(nlohmann::json::parse(json));
}

TEST(OwnedValue, JsonNumbersPreferSigned) {
  EXPECT_EQ(from("5"), OwnedValue::i64(5));
  // 2^63 is one more than the largest int64_t, so it is the first integer that has to be unsigned;
  // the next line checks the last signed one.
  EXPECT_EQ(from("9223372036854775808"), OwnedValue::u64(uint64_t{1} << 63));
  EXPECT_EQ(from("9223372036854775807"), OwnedValue::i64(INT64_MAX));
  EXPECT_EQ(from("-3"), OwnedValue::i64(-3));
  // A fraction or an exponent makes the number a double, even when its value is whole.
  EXPECT_EQ(from("1.0"), OwnedValue::f64(1.0));
  EXPECT_EQ(from("1e3"), OwnedValue::f64(1000.0));
  EXPECT_EQ(from("true"), OwnedValue::boolean(true));
  EXPECT_EQ(from("null"), OwnedValue::null());
}

TEST(OwnedValue, JsonStringsBecomeDatesOnlyWhenTheyAreRfc3339) {
  auto ten = DateTime::from_utc({.year = 2024, .month = 1, .day = 1, .hour = 10});
  // Noon at two hours ahead of UTC is 10:00 UTC, so the offset is applied and not stored.
  EXPECT_EQ(from(R"("2024-01-01T12:00:00+02:00")"), OwnedValue::date(ten));
  EXPECT_EQ(from(R"("2024-01-01T10:00:00.123456789Z")"),
            OwnedValue::date(DateTime::from_timestamp_nanos(ten.into_timestamp_nanos() + 123456789)));
  // Each text misses the format or the calendar in one way, such as no time, month 13, 29 February
  // in a common year, no offset, a dot without digits, hour 24 or a one-digit offset hour. All
  // must stay strings, unchanged.
  for (std::string text :
       {"2024-01-01", "12 apples", "", "2024-13-01T00:00:00Z", "2023-02-29T00:00:00Z", "2024-01-01T00:00:00",
        "2024-01-01T00:00:00.Z", "x2024-01-01T00:00:00Z", "2024-01-01T24:00:00Z", "2024-01-01T00:00:00+2:00"}) {
    EXPECT_EQ(from(nlohmann::json(text).dump()), OwnedValue::str(text)) << text;
  }
  // Lower-case t and z are accepted, and 2024 is a leap year.
  EXPECT_EQ(from(R"("2024-02-29t00:00:00z")").kind(), ValueKind::Date);
  EXPECT_EQ(from(R"("9999-12-31T23:59:59Z")").kind(), ValueKind::Str);  // beyond the nanosecond range
}

TEST(OwnedValue, ObjectsOrderByKeyAndLastDuplicateWins) {
  auto value = from(R"({"b":1,"a":[],"c":{}})");
  const auto* object = value.as_object();
  ASSERT_NE(object, nullptr);
  ASSERT_EQ(object->size(), 3u);
  // Position matters here: "b" came first in the text but sits second.
  EXPECT_EQ(object->members()[0].first, "a");
  EXPECT_EQ(object->members()[1].first, "b");
  EXPECT_TRUE(object->members()[0].second.as_array()->empty());
  EXPECT_EQ(object->members()[2].second.as_object()->size(), 0u);
  OwnedObject built;
  built.insert("k", OwnedValue::i64(1));
  built.insert("k", OwnedValue::i64(2));
  EXPECT_EQ(built.size(), 1u);
  EXPECT_EQ(*built.find("k"), OwnedValue::i64(2));
}

TEST(OwnedDocument, KeepsInsertionOrderAndRepeats) {
  OwnedDocument doc;
  doc.add(Field{0}, OwnedValue::u64(7));
  doc.add_text(Field{1}, "content");
  doc.add_text(Field{2}, "src/main.rs");
  doc.add_text(Field{4}, "Function");
  EXPECT_EQ(doc.field_values().size(), 4u);
  EXPECT_EQ(doc.first(Field{0})->as_u64(), 7u);
  EXPECT_EQ(doc.first(Field{3}), nullptr);
  // Field 1 now has two values, and first still returns the earlier one.
  doc.add_text(Field{1}, "again");
  EXPECT_EQ(*doc.first(Field{1})->as_str(), "content");
}

}  // namespace
}  // namespace kerrix
