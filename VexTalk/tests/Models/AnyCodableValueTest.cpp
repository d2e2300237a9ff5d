/*
 * Checks how JSON text becomes a tagged value and turns back into text. Each case runs parseJson,
 * then decodeAnyCodableValue, looks at the variant alternative it landed in, and encodes again for
 * comparison with the expected text. Nested lists and maps are compared as plain variants, and the
 * nesting limit is tried on the parser and on the decoder separately.
 */
#include "Models/AnyCodableValue.h"

#include <gtest/gtest.h>

namespace {

// These numbers are compared with value.index(), so a reordered variant needs the same reordering
// here.
enum Kind { null, boolean, integer, real, text, list, map };  // the variant's alternative order

TEST(AnyCodableValue, DecodesEachJsonTokenToItsKindAndWritesItBack)
{
    // 1.0 stays a real and is written with its fraction, so it does not turn into an integer on
    // the way back. The last row is one above the largest qint64, so it falls to double and its
    // text changes.
    const struct {
        const char *json;
        Kind kind;
        const char *encoded;  // nullptr: the same text
    } cases[] = {
        {"3", integer, nullptr},
        {"-42", integer, nullptr},
        {"\"s\"", text, nullptr},
        {"\"42\"", text, nullptr},
        {"true", boolean, nullptr},
        {"false", boolean, nullptr},
        {"0.5", real, nullptr},
        {"1.0", real, nullptr},
        {"[\"a\",\"b\"]", list, nullptr},
        {"[1,\"a\"]", list, nullptr},
        {"[]", list, nullptr},
        {"null", null, nullptr},
        {"{\"a\":{\"b\":null}}", map, nullptr},
        {"{}", map, nullptr},
        {"9223372036854775807", integer, nullptr},
        {"-9223372036854775808", integer, nullptr},
        {"9223372036854775808", real, "9.223372036854776e+18"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        const AnyCodableValue value = decodeAnyCodableValue(parseJson(c.json));
        EXPECT_EQ(int(value.value.index()), int(c.kind));
        EXPECT_EQ(compactJson(encodeAnyCodableValue(value)).toStdString(), c.encoded ? c.encoded : c.json);
    }
}

TEST(AnyCodableValue, ListsAndMapsHoldPlainValues)
{
    const AnyCodableValue list = decodeAnyCodableValue(parseJson(R"([1,"a",[true],{"k":2.5}])"));
    // Elements are bare variants at every level, with no AnyCodableValue wrapper inside the lists
    // or maps.
    const PlainValue expectedList = PlainList{qint64(1), QStringLiteral("a"), PlainList{true},
                                              PlainMap{{QStringLiteral("k"), 2.5}}};
    EXPECT_EQ(list.value, expectedList);

    const AnyCodableValue nested = decodeAnyCodableValue(parseJson(R"({"a":{"b":null}})"));
    const PlainValue expectedMap = PlainMap{{QStringLiteral("a"), PlainMap{{QStringLiteral("b"), nullptr}}}};
    EXPECT_EQ(nested.value, expectedMap);
}

TEST(AnyCodableValue, BigUnsignedLiteralKeepsItsValueAsADouble)
{
    const AnyCodableValue value = decodeAnyCodableValue(parseJson("9223372036854775808"));
    ASSERT_TRUE(std::holds_alternative<double>(value.value));
    EXPECT_EQ(std::get<double>(value.value), 9223372036854775808.0);
    // The shorter exponent text must still parse to exactly 2^63.
    EXPECT_EQ(parseJson(compactJson(encodeAnyCodableValue(value))).get<double>(), 9223372036854775808.0);
}

TEST(AnyCodableValue, ValuesBuiltInCodeEncodeByKind)
{
    const AnyCodableValue value{PlainMap{
        {QStringLiteral("flag"), false},
        {QStringLiteral("count"), qint64(7)},
        {QStringLiteral("ratio"), 2.0},
        {QStringLiteral("name"), QStringLiteral("é\"x")},
        {QStringLiteral("none"), nullptr},
    }};
    // Keys come out sorted, not in the order written above; é stays unescaped UTF-8.
    EXPECT_EQ(compactJson(encodeAnyCodableValue(value)).toStdString(),
              R"({"count":7,"flag":false,"name":"é\"x","none":null,"ratio":2.0})");
}

TEST(AnyCodableValue, NestingBeyondTheLimitIsRefusedNotACrash)
{
    const int depth = kMaxJsonDepth + 10;
    const QByteArray deep = QByteArray(depth, '[') + QByteArray(depth, ']');
    try {
        (void)parseJson(deep);
        FAIL() << "parsed";
    } catch (const DecodingError &error) {
        EXPECT_EQ(error.kind(), DecodingError::Kind::dataCorrupted);
    }

    // Wrapping in memory bypasses parseJson, so the decoder has to enforce a limit of its own.
    Json built = Json::array();
    for (int i = 0; i < depth; ++i)
        built = Json::array({std::move(built)});
    EXPECT_THROW((void)decodeAnyCodableValue(built), DecodingError);

    // One level below the limit must pass both steps.
    const QByteArray shallow = QByteArray(kMaxJsonDepth - 1, '[') + QByteArray(kMaxJsonDepth - 1, ']');
    EXPECT_NO_THROW((void)decodeAnyCodableValue(parseJson(shallow)));
}

} // namespace
