/*
 * Checks the tool call records and their JSON: status names, parameters, results and whole calls.
 * A call contains an optional result and a map of arguments of mixed kinds, so its tests build on
 * the rules that the parameter and result tests set for required, optional and null keys. Encoded
 * text is compared byte for byte, which fixes key order as well as content. Failing input is
 * checked by error kind and, for calls, also by the path to the offending key.
 */
#include "Models/ToolCall.h"
#include "Models/ToolParameter.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

// The milliseconds are deliberately non-zero, so a codec that dropped them would fail the
// timestamp comparisons.
const QDateTime kTime = QDateTime::fromString(QStringLiteral("2025-03-01T14:05:09.123Z"), Qt::ISODateWithMs);

// Parses and decodes the text with the given function and returns the kind of error thrown.
// Parsing happens inside the try as well, so malformed JSON would be reported as a decoding error
// too.
DecodingError::Kind decodingErrorKind(const char *json, auto decode)
{
    try {
        (void)decode(parseJson(json));
    } catch (const DecodingError &error) {
        return error.kind();
    }
    // The failure is recorded before returning, so the test fails even if the caller happens to
    // expect dataCorrupted, which is returned only because some value is needed.
    ADD_FAILURE() << "decoded " << json;
    return DecodingError::Kind::dataCorrupted;
}

TEST(ToolCallStatus, RawValuesAreTheCaseNamesComparedExactly)
{
    // These texts are what the JSON stores, so renaming one would make previously encoded calls
    // unreadable.
    const std::pair<ToolCallStatus, const char *> cases[] = {
        {ToolCallStatus::pending, "pending"},     {ToolCallStatus::awaitingConfirmation, "awaitingConfirmation"},
        {ToolCallStatus::executing, "executing"}, {ToolCallStatus::completed, "completed"},
        {ToolCallStatus::failed, "failed"},       {ToolCallStatus::cancelled, "cancelled"},
    };
    for (const auto &[status, raw] : cases) {
        EXPECT_EQ(rawValue(status), QString::fromLatin1(raw));
        EXPECT_EQ(toolCallStatus(QString::fromLatin1(raw)), status);
    }
    // Lookup does no trimming or case folding; a near miss gives no status.
    for (const char *wrong : {"Completed", "PENDING", "awaitingconfirmation", " failed", ""})
        EXPECT_FALSE(toolCallStatus(QString::fromLatin1(wrong))) << wrong;
}

TEST(ToolParameter, EncodesItsFourKeysInOrderAndRequiresThem)
{
    // Initialised by position, so swapping members of the same type in the struct would show up as
    // swapped values in the JSON below.
    const ToolParameter parameter{QStringLiteral("path"), QStringLiteral("string"), QStringLiteral("File to read"), true};
    const QByteArray json = compactJson(encodeToolParameter(parameter));
    EXPECT_EQ(json.toStdString(), R"({"name":"path","type":"string","description":"File to read","required":true})");
    const ToolParameter back = decodeToolParameter(parseJson(json));
    EXPECT_EQ(back.name, parameter.name);
    EXPECT_EQ(back.type, parameter.type);
    EXPECT_EQ(back.description, parameter.description);
    EXPECT_TRUE(back.required);

    // Leaving out "required" is an error, not a silent false, and the text "yes" is not taken as a
    // boolean.
    EXPECT_EQ(decodingErrorKind(R"({"name":"p","type":"string","description":"d"})", decodeToolParameter),
              DecodingError::Kind::keyNotFound);
    EXPECT_EQ(decodingErrorKind(R"({"name":"p","type":"string","description":"d","required":"yes"})", decodeToolParameter),
              DecodingError::Kind::typeMismatch);
}

TEST(ToolResult, ErrorIsOptionalBothWays)
{
    // An absent error writes no key at all, rather than a null.
    EXPECT_EQ(compactJson(encodeToolResult({true, QStringLiteral("done"), std::nullopt})).toStdString(),
              R"({"success":true,"output":"done"})");
    EXPECT_EQ(compactJson(encodeToolResult({false, QString(), QStringLiteral("denied")})).toStdString(),
              R"({"success":false,"output":"","error":"denied"})");

    // Reading is more lenient than writing: a missing error and a null one both give no error.
    for (const char *json : {R"({"success":false,"output":""})", R"({"success":false,"output":"","error":null})"}) {
        const ToolResult result = decodeToolResult(parseJson(json));
        EXPECT_FALSE(result.success) << json;
        // QString compares a null string and an empty one as equal, so this holds whichever of the
        // two decoding yields.
        EXPECT_EQ(result.output, QString()) << json;
        EXPECT_FALSE(result.error) << json;
    }
    EXPECT_EQ(decodingErrorKind(R"({"success":false})", decodeToolResult), DecodingError::Kind::keyNotFound);
    // The number 0 does not stand in for false.
    EXPECT_EQ(decodingErrorKind(R"({"success":0,"output":""})", decodeToolResult), DecodingError::Kind::typeMismatch);
    EXPECT_EQ(decodingErrorKind(R"({"success":true,"output":"","error":5})", decodeToolResult),
              DecodingError::Kind::typeMismatch);
}

TEST(ToolCall, NewCallsStartPendingWithAFreshIdAndTheClocksTime)
{
    // The clock isn't passed to the calls, yet they must take their time from it, so it has to
    // exist before they are constructed and stay alive meanwhile.
    const ManualClock clock(kTime);
    // Only the tool name is given; the id, status and timestamp checked below come from the member
    // defaults.
    const ToolCall a{.toolName = QStringLiteral("read_file")};
    const ToolCall b{.toolName = QStringLiteral("read_file")};
    EXPECT_EQ(a.status, ToolCallStatus::pending);
    EXPECT_FALSE(a.result);
    EXPECT_EQ(a.timestamp, kTime);
    EXPECT_EQ(a.id.size(), 36);
    EXPECT_EQ(a.id, a.id.toUpper());
    EXPECT_NE(a.id, b.id);
}

TEST(ToolCall, WithoutResultEncodesNoResultKeyAndRoundTrips)
{
    // The arguments are listed as path, lines, force, but the expected text has force, lines,
    // path: they are written in key order, so equal calls give equal text.
    const ToolCall call{
        .id = QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E"),
        .toolName = QStringLiteral("write_file"),
        .arguments = {{QStringLiteral("path"), {QStringLiteral("/tmp/a.txt")}},
                      {QStringLiteral("lines"), {PlainList{qint64(1), qint64(2)}}},
                      {QStringLiteral("force"), {true}}},
        .status = ToolCallStatus::awaitingConfirmation,
        .result = std::nullopt,
        .timestamp = kTime,
    };
    const QByteArray json = compactJson(encodeToolCall(call));
    EXPECT_EQ(json.toStdString(),
              R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","toolName":"write_file",)"
              R"("arguments":{"force":true,"lines":[1,2],"path":"/tmp/a.txt"},"status":"awaitingConfirmation",)"
              R"("timestamp":"2025-03-01T14:05:09.123Z"})");

    const ToolCall back = decodeToolCall(parseJson(json));
    EXPECT_EQ(back.id, call.id);
    EXPECT_EQ(back.toolName, call.toolName);
    // Compares the nested list too, so the integers 1 and 2 must come back as integers inside it.
    EXPECT_EQ(back.arguments, call.arguments);
    EXPECT_EQ(back.status, call.status);
    EXPECT_FALSE(back.result);
    EXPECT_EQ(back.timestamp, kTime);
    // Encoding the decoded call again must give the same bytes, which also catches a loss that the
    // field checks above miss.
    EXPECT_EQ(compactJson(encodeToolCall(back)), json);
}

TEST(ToolCall, ResultIsWrittenBetweenStatusAndTimestamp)
{
    // Arguments are left unset, and must still be written as an empty object because decoding
    // requires the key.
    ToolCall call{.id = QStringLiteral("A"), .toolName = QStringLiteral("t"), .timestamp = kTime};
    call.status = ToolCallStatus::failed;
    call.result = ToolResult{false, QStringLiteral("out"), QStringLiteral("boom")};
    const QByteArray json = compactJson(encodeToolCall(call));
    EXPECT_EQ(json.toStdString(), R"({"id":"A","toolName":"t","arguments":{},"status":"failed",)"
                                  R"("result":{"success":false,"output":"out","error":"boom"},)"
                                  R"("timestamp":"2025-03-01T14:05:09.123Z"})");
    const ToolCall back = decodeToolCall(parseJson(json));
    // Ends the test if the result is absent, since the next line dereferences it.
    ASSERT_TRUE(back.result);
    EXPECT_EQ(back.result->error, QStringLiteral("boom"));
    EXPECT_EQ(back.status, ToolCallStatus::failed);
}

TEST(ToolCall, DecodingErrors)
{
    // Inserts the status as raw JSON, so a caller can pass a number or null; a string must bring
    // its own quotes.
    const auto withStatus = [](const char *status) {
        return std::string(R"({"id":"A","toolName":"t","arguments":{},"status":)") + status +
               R"(,"timestamp":"2025-03-01T14:05:09.123Z"})";
    };
    const struct {
        // Owns its text because withStatus returns a temporary string; a plain pointer into it
        // would dangle.
        std::string json;
        DecodingError::Kind kind;
        // Expected location of the error, with nested keys joined by dots: a result lacking
        // "success" gives "result.success". When the top-level value itself has the wrong type,
        // the path is empty.
        const char *path;
    } cases[] = {
        {withStatus(R"("Completed")"), DecodingError::Kind::dataCorrupted, "status"},
        {withStatus("3"), DecodingError::Kind::typeMismatch, "status"},
        {withStatus("null"), DecodingError::Kind::valueNotFound, "status"},
        {R"({"id":"A","toolName":"t","status":"pending","timestamp":"2025-03-01T14:05:09.123Z"})",
         DecodingError::Kind::keyNotFound, "arguments"},
        {R"({"id":"A","toolName":"t","arguments":[],"status":"pending","timestamp":"2025-03-01T14:05:09.123Z"})",
         DecodingError::Kind::typeMismatch, "arguments"},
        {R"({"id":"A","toolName":"t","arguments":{},"status":"pending","timestamp":"2025-03-01 14:05:09.123"})",
         DecodingError::Kind::dataCorrupted, "timestamp"},
        {R"({"id":"A","toolName":"t","arguments":{},"status":"pending","timestamp":"2025-03-01T14:05:09Z"})",
         DecodingError::Kind::dataCorrupted, "timestamp"},
        {R"({"id":"A","toolName":"t","arguments":{},"status":"pending","result":{"output":""},)"
         R"("timestamp":"2025-03-01T14:05:09.123Z"})",
         DecodingError::Kind::keyNotFound, "result.success"},
        {R"(["not","an","object"])", DecodingError::Kind::typeMismatch, ""},
    };
    for (const auto &c : cases) {
        // Adds the input to any failure message within this iteration, so the checks below need
        // not repeat it.
        SCOPED_TRACE(c.json);
        try {
            (void)decodeToolCall(parseJson(QByteArray::fromStdString(c.json)));
            ADD_FAILURE() << "decoded";
        } catch (const DecodingError &error) {
            // A well-typed but unknown value, such as the status "Completed" or a timestamp
            // without milliseconds, is dataCorrupted; a value of the wrong JSON type is
            // typeMismatch.
            EXPECT_EQ(error.kind(), c.kind);
            EXPECT_EQ(error.codingPath(), QString::fromLatin1(c.path));
        }
    }
}

TEST(ToolCall, ArgumentsOfAnyShapeDecode)
{
    const ToolCall call = decodeToolCall(parseJson(
        R"({"id":"A","toolName":"t","arguments":{"n":3,"s":"x","b":true,"d":0.5,"l":["a","b"],"z":null},)"
        R"("status":"executing","result":null,"timestamp":"2025-03-01T14:05:09.123Z"})"));
    // An explicit null result reads the same as a missing one.
    EXPECT_FALSE(call.result);
    // The JSON literal picks the stored type: 3 becomes a qint64, 0.5 a double. A null argument is
    // kept as an entry holding nullptr, unlike a null result, which disappears.
    const ToolCall::Arguments expected{
        {QStringLiteral("n"), {qint64(3)}},   {QStringLiteral("s"), {QStringLiteral("x")}},
        {QStringLiteral("b"), {true}},        {QStringLiteral("d"), {0.5}},
        {QStringLiteral("l"), {PlainList{QStringLiteral("a"), QStringLiteral("b")}}},
        {QStringLiteral("z"), {nullptr}},
    };
    EXPECT_EQ(call.arguments, expected);
}

} // namespace

namespace {

TEST(ToolCall, IdsAreUpperCaseCanonicalUuids)
{
    // Eight digits, three groups of four, then twelve, each group after the first led by a hyphen;
    // the anchors reject braces or any other extra text.
    const QRegularExpression canonical(QStringLiteral("^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$"));
    // Ids differ from call to call, so a single sample could miss a lower-case letter by having
    // only digits in the places that matter.
    for (int i = 0; i < 20; ++i) {
        const ToolCall call{.toolName = QStringLiteral("shell")};
        EXPECT_TRUE(canonical.match(call.id).hasMatch()) << call.id.toStdString();
    }
}

TEST(ToolCall, RoundTripKeepsStatusResultAndEveryArgumentKind)
{
    // The integer 7, the double 7.0 and the text "7" look alike but are different kinds. The
    // double survives only if it is written with its decimal point, because a bare 7 would decode
    // as an integer. The list and the nested map repeat this below the top level.
    const ToolCall call{
        .toolName = QStringLiteral("filesystem"),
        .arguments = {{QStringLiteral("integer"), {qint64(7)}},
                      {QStringLiteral("double"), {7.0}},
                      {QStringLiteral("text"), {QStringLiteral("7")}},
                      {QStringLiteral("boolean"), {true}},
                      {QStringLiteral("list"), {PlainList{qint64(1), 1.5, QStringLiteral("x"), nullptr}}},
                      {QStringLiteral("map"), {PlainMap{{QStringLiteral("k"), PlainMap{{QStringLiteral("n"), false}}}}}},
                      {QStringLiteral("null"), {nullptr}}},
        .status = ToolCallStatus::failed,
        .result = ToolResult{.success = false, .output = QStringLiteral("partial"), .error = QStringLiteral("Exit code: 1")},
        .timestamp = kTime,
    };
    // Goes through actual text rather than just the Json value, so number formatting and parsing
    // are part of the check.
    const ToolCall back = decodeToolCall(parseJson(compactJson(encodeToolCall(call))));
    // No id was given above, so this compares the generated one, which decoding must restore and
    // not replace.
    EXPECT_EQ(back.id, call.id);
    EXPECT_EQ(back.arguments, call.arguments);
    EXPECT_EQ(back.status, ToolCallStatus::failed);
    ASSERT_TRUE(back.result);
    EXPECT_EQ(back.result->success, false);
    EXPECT_EQ(back.result->output, QStringLiteral("partial"));
    EXPECT_EQ(back.result->error, QStringLiteral("Exit code: 1"));
    EXPECT_EQ(back.timestamp, kTime);
}

} // namespace
