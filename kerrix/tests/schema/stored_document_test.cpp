/*
 * Pins the byte format of stored documents and how reading treats damaged input. A document is a
 * count followed by pairs of field number and value, and each value starts with a type code;
 * arrays and objects nest further values. Fixed vectors cover single kinds, and a table maps
 * broken bytes to exact messages. Random documents are then written, read back, cut short and
 * altered, where reading may succeed or throw DeserializeError but nothing else.
 */
#include "kerrix/schema/stored_document.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>

namespace kerrix {
namespace {

using kerrix_common::DateTime;
using Bytes = std::vector<uint8_t>;

std::string hex(const Bytes& bytes) {
  std::string out;
  for (uint8_t b : bytes) out += fmt::format("{}{:02X}", out.empty() ? "" : " ", b);
  return out;
}

Bytes value_bytes(const OwnedValue& value) {
  Bytes out;
  serialize_value(value, out);
  return out;
}

OwnedValue read_value(const Bytes& bytes) {
  std::span<const uint8_t> reader(bytes);
  // Reading the type moves the reader past the type code, and deserialize_value then goes on from
  // there on the same reader.
  return deserialize_value(reader, read_value_type(reader));
}

Schema all_stored_schema(size_t n, bool stored = true) {
  SchemaBuilder builder;
  for (size_t i = 0; i < n; ++i) builder.add_field({fmt::format("f{}", i), FieldType::text({.stored = stored})});
  return std::move(builder).build();
}

TEST(StoredDocument, DocumentVectors) {
  OwnedDocument doc;
  doc.add_text(Field{2}, "hi");
  Bytes out;
  serialize_document(doc, all_stored_schema(3), out);
  // 81 is the count 1, its high bit marking the last byte of the number. Then come field 2 as four
  // bytes, lowest first, 00 for Str, 82 for length 2, and "hi".
  EXPECT_EQ(hex(out), "81 02 00 00 00 00 82 68 69");
  EXPECT_EQ(deserialize_document(out), doc);
  Bytes unstored;
  serialize_document(doc, all_stored_schema(3, false), unstored);
  // Values of fields that are not stored are skipped, and the count covers only what is written,
  // so 80 means zero.
  EXPECT_EQ(hex(unstored), "80");
  EXPECT_TRUE(deserialize_document(unstored).field_values().empty());
}

TEST(StoredDocument, ValueVectors) {
  EXPECT_EQ(hex(value_bytes(OwnedValue::u64(1))), "01 01 00 00 00 00 00 00 00");
  auto half = DateTime::from_utc({.year = 2024, .month = 1, .day = 1, .nanosecond = 500'000'000});
  Bytes date = value_bytes(OwnedValue::date(half));
  Bytes expected_date{5};
  // Dates are stored as microseconds in eight bytes, lowest first; the shift by 8 * i picks them
  // in that order.
  for (int i = 0; i < 8; ++i) expected_date.push_back(static_cast<uint8_t>(uint64_t{1'704'067'200'500'000} >> (8 * i)));
  EXPECT_EQ(date, expected_date);
  EXPECT_EQ(read_value(date), OwnedValue::date(half));
  // One nanosecond more falls into the same microsecond, so it reads back as the earlier date.
  auto one_more = DateTime::from_timestamp_nanos(half.into_timestamp_nanos() + 1);
  EXPECT_EQ(read_value(value_bytes(OwnedValue::date(one_more))), OwnedValue::date(half));
  Ipv6Addr loopback{};
  loopback[15] = 1;
  // The sixteen address bytes are written in reverse, which puts the final 1 first.
  EXPECT_EQ(hex(value_bytes(OwnedValue::ip_addr(loopback))), "0A 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
  OwnedObject object;
  object.insert("b", OwnedValue::boolean(true));
  object.insert("a", OwnedValue::null());
  // Keys and values are counted separately, so two entries give 84. They are written in key order,
  // with "a" first although "b" was inserted first.
  EXPECT_EQ(hex(value_bytes(OwnedValue::object(object))), "0D 84 00 81 61 0B 00 81 62 09 01");
  // A negative number is stored with all its bits inverted: -2.5 is C004000000000000, which
  // becomes 3FFBFFFFFFFFFFFF, written lowest byte first.
  EXPECT_EQ(hex(value_bytes(OwnedValue::f64(-2.5))), "06 FF FF FF FF FF FF FB 3F");
  EXPECT_EQ(hex(value_bytes(OwnedValue::facet(Facet::from_text("/a/b")))), "03 83 61 00 62");
}

TEST(StoredDocument, PreTokenizedTopLevelAsTextInsideArrayAsItself) {
  PreTokenizedString pre{"hello", {Token{0, 5, 0, "hello", 1}}};
  OwnedDocument doc;
  doc.add(Field{0}, OwnedValue::pre_tokenized(pre));
  doc.add(Field{0}, OwnedValue::array({OwnedValue::pre_tokenized(pre)}));
  Bytes out;
  serialize_document(doc, all_stored_schema(1), out);
  OwnedDocument back = deserialize_document(out);
  ASSERT_EQ(back.field_values().size(), 2u);
  // At the top level only the text survives and the tokens are lost; inside an array the whole
  // value is kept.
  EXPECT_EQ(back.field_values()[0].second, OwnedValue::str("hello"));
  EXPECT_EQ(back.field_values()[1].second, OwnedValue::array({OwnedValue::pre_tokenized(pre)}));
  Bytes array = value_bytes(OwnedValue::array({OwnedValue::pre_tokenized(pre)}));
  // Skips the array code, its count, the two-byte extended type code and the length. The length
  // takes one byte because the JSON is 107 characters, below 128.
  std::string json(array.begin() + 5, array.end());
  EXPECT_EQ(hex({array.begin(), array.begin() + 4}), "0C 81 07 00");
  EXPECT_EQ(
      json,
      R"({"text":"hello","tokens":[{"offset_from":0,"offset_to":5,"position":0,"text":"hello","position_length":1}]})");
}

TEST(StoredDocument, LegacyJsonObject) {
  // An object under code 8 is plain JSON text with no length before it, so the reader must find
  // its end itself. Date-like strings become dates: 1500 nanoseconds here are cut to 1000.
  std::string json = R"({"x": 1, "d": "2024-01-01T00:00:00.0000015Z", "n": {"s": "t"}})";
  Bytes bytes{8};
  bytes.insert(bytes.end(), json.begin(), json.end());
  bytes.push_back(0x0B);  // a Null after the object
  std::span<const uint8_t> reader(bytes);
  OwnedValue value = deserialize_value(reader, read_value_type(reader));
  const auto* object = value.as_object();
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(*object->find("x"), OwnedValue::i64(1));
  EXPECT_EQ(object->find("d")->as_date()->into_timestamp_nanos() % 1'000'000'000, 1000);  // whole microseconds
  EXPECT_EQ(*object->find("n")->as_object()->find("s"), OwnedValue::str("t"));
  // Proves that reading stopped right behind the closing brace.
  EXPECT_EQ(read_value_type(reader), StoredValueType::Null);
}

std::string error_of(const Bytes& bytes) {
  try {
    (void)deserialize_document(bytes);
  } catch (const DeserializeError& error) {
    return error.what();
  }
  // Not the message of any row, so input that is wrongly accepted shows up as a mismatch.
  return "accepted";
}

// A one-value document of field 0 around the given value bytes.
Bytes doc_with_value(Bytes value) {
  // 81 is a count of one; the four zeros are field number 0.
  value.insert(value.begin(), {0x81, 0, 0, 0, 0});
  return value;
}

TEST(StoredDocument, ErrorTable) {
  const std::string prefix = "The value could not be read: ";
  struct Case {
    Bytes bytes;
    std::string message;
  };
  std::string deep(200, '[');
  // Opens 200 arrays inside an object. The limit is reported at column 133, which is the 128th
  // bracket after the five characters before it.
  Bytes deep_json{8};
  deep_json.insert(deep_json.end(), {'{', '"', 'a', '"', ':'});
  deep_json.insert(deep_json.end(), deep.begin(), deep.end());
  Bytes deep_array;
  // Each step opens an array of one element, and the single Null ends the innermost.
  for (int i = 0; i < 200; ++i) deep_array.insert(deep_array.end(), {0x0C, 0x81});
  deep_array.push_back(0x0B);
  // Rows name a type code and then break what must follow it: unknown codes, short data, bad
  // UTF-8, or a number where an object key must be a string. The last row claims 33,554,431 array
  // elements with none behind them, and must end in the ordinary short-buffer error.
  const std::vector<Case> cases{
      {{}, prefix + "Reach end of buffer while reading VInt"},
      {{0x81, 0x00, 0x00}, prefix + "failed to fill whole buffer"},
      {doc_with_value({0x0E}), prefix + "No field type is associated with code 14"},
      {doc_with_value({0xFF}), prefix + "No field type is associated with code 255"},
      {doc_with_value({0x07, 0x01}), prefix + "No extended field type is associated with code 1"},
      {doc_with_value({0x07}), prefix + "failed to fill whole buffer"},
      {doc_with_value({0x09, 0x02}), prefix + "invalid bool value on deserialization, data corrupted"},
      {doc_with_value({0x0D, 0x82, 0x01}), "Type Mismatch: Expected String but found U64"},
      {doc_with_value({0x00, 0x82, 0xC3, 0x28}), prefix + "stream did not contain valid UTF-8"},
      {doc_with_value({0x00, 0x85, 'a', 'b'}), prefix + "failed to fill whole buffer"},
      {doc_with_value({0x04, 0x83, 1}), prefix + "failed to fill whole buffer"},
      {doc_with_value({0x01, 1, 2, 3}), prefix + "failed to fill whole buffer"},
      {doc_with_value({0x0A, 1, 2}), prefix + "failed to fill whole buffer"},
      {doc_with_value({0x07, 0x00, 0x82, '{', '}'}), prefix + "Failed to parse string data as PreTokenizedString."},
      {doc_with_value({0x08, '[', ']'}), "invalid type: expected a JSON object at line 1 column 1"},
      {doc_with_value({0x08, '{', '"', 'a', '"'}), "EOF while parsing an object at line 1 column 5"},
      {doc_with_value(deep_json), "recursion limit exceeded at line 1 column 133"},
      {doc_with_value(deep_array), prefix + "arrays and objects nested deeper than 128 levels"},
      {doc_with_value({0x0C, 0x7F, 0x7F, 0x7F, 0x8F}), prefix + "failed to fill whole buffer"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.bytes), c.message) << hex(c.bytes);
  // Built directly, as no row above leads to this message.
  EXPECT_EQ(DeserializeError::unsupported_type(StoredValueType::Bytes).what(),
            std::string("Unsupported Type: Bytes cannot be deserialized from the given visitor"));
}

OwnedValue random_value(std::mt19937_64& rng, int depth) {
  auto text = [&] {
    std::string s;
    static const std::array<std::string, 6> kPieces{"a", "b", "/", "\\", "\"", "é"};
    for (uint64_t n = rng() % 6; n > 0; --n) s += kPieces[rng() % kPieces.size()];
    return s;
  };
  // Arrays and objects are the last two choices and are drawn only below depth 4, which bounds the
  // nesting.
  switch (rng() % (depth < 4 ? 13 : 11)) {
    case 0: return OwnedValue::null();
    case 1: return OwnedValue::str(text());
    case 2: return OwnedValue::u64(rng());
    case 3: return OwnedValue::i64(static_cast<int64_t>(rng()));
    // Clearing the exponent bits rules out NaN, which would not equal itself after the round trip,
    // and infinity. Zeros and very small numbers remain.
    case 4: return OwnedValue::f64(std::bit_cast<double>(rng() & ~(uint64_t{0x7FF} << 52)));
    case 5: return OwnedValue::boolean(rng() & 1);
    // Rounded to whole microseconds, because anything finer would be lost in storage and break the
    // comparison.
    case 6: return OwnedValue::date(DateTime::from_timestamp_nanos(static_cast<int64_t>(rng() >> 2) / 1000 * 1000));
    case 7: return OwnedValue::facet(Facet::from_encoded(text()));
    case 8: return OwnedValue::bytes(std::string(rng() % 5, static_cast<char>(rng())));
    case 9: {
      Ipv6Addr addr;
      for (auto& b : addr) b = static_cast<uint8_t>(rng());
      return OwnedValue::ip_addr(addr);
    }
    case 10: return OwnedValue::pre_tokenized({text(), {Token{1, 2, 3, text(), 1}}});
    case 11: {
      std::vector<OwnedValue> elements;
      for (uint64_t n = rng() % 4; n > 0; --n) elements.push_back(random_value(rng, depth + 1));
      return OwnedValue::array(std::move(elements));
    }
    default: {
      OwnedObject object;
      for (uint64_t n = rng() % 4; n > 0; --n) object.insert(text(), random_value(rng, depth + 1));
      return OwnedValue::object(std::move(object));
    }
  }
}

TEST(StoredDocument, RandomDocumentsRoundTripAndDamagedBytesNeverCrash) {
  std::mt19937_64 rng(108);
  Schema schema = all_stored_schema(4);
  for (int round = 0; round < 400; ++round) {
    OwnedDocument doc;
    for (uint64_t n = rng() % 6; n > 0; --n) {
      OwnedValue value = random_value(rng, 0);
      // A pre-tokenized value at the top level reads back as plain text, so it is replaced
      // beforehand to keep the documents comparable.
      if (value.kind() == ValueKind::PreTokStr) value = OwnedValue::str(value.as_pre_tokenized()->text);
      doc.add(Field{static_cast<uint32_t>(rng() % 4)}, std::move(value));
    }
    Bytes bytes;
    serialize_document(doc, schema, bytes);
    ASSERT_EQ(deserialize_document(bytes), doc);
    // Tries each proper prefix, the empty one included. Results are ignored; an exception of
    // another type would escape and fail the test.
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
      Bytes truncated(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
      try {
        (void)deserialize_document(truncated);
      } catch (const DeserializeError&) {
      }
    }
    // Changes one byte per try, always starting from the intact copy. The check for emptiness
    // protects the modulo below from zero.
    for (int flip = 0; flip < 8 && !bytes.empty(); ++flip) {
      Bytes damaged = bytes;
      damaged[rng() % damaged.size()] = static_cast<uint8_t>(rng());
      try {
        (void)deserialize_document(damaged);
      } catch (const DeserializeError&) {
      }
    }
  }
  // Bytes unrelated to any document, from 0 to 39 long, reach paths that small changes to a valid
  // document may miss.
  for (int round = 0; round < 2000; ++round) {
    Bytes noise(rng() % 40);
    for (auto& b : noise) b = static_cast<uint8_t>(rng());
    try {
      (void)deserialize_document(noise);
    } catch (const DeserializeError&) {
    }
  }
}

}  // namespace
}  // namespace kerrix
