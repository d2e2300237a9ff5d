/*
 * Covers search results: mapping a text sidecar's path back to its source document, identity, and
 * the JSON form. The id belongs to the object in memory and not to the JSON, so it is never
 * compared across a round trip except to show that it changes. The line number is optional in both
 * directions, while file, chunk and score are required.
 */
#include "Models/SearchResult.h"

#include <gtest/gtest.h>

namespace {

// Builds a result where only the path matters; the line is absent, the chunk empty and the score
// zero.
SearchResult at(const char *path)
{
    return SearchResult(QString::fromUtf8(path), std::nullopt, QString(), 0.0);
}

TEST(SearchResult, OriginalFilePathUndoesSidecarNamesOnly)
{
    // "photo.jpg.ocr.txt" loses all of ".ocr.txt", but "paper.pdf.txt" loses only ".txt". A plain
    // "notes.txt" or "data.csv.txt" is a document in its own right and stays whole, and suffixes
    // match by exact case.
    const std::pair<const char *, const char *> cases[] = {
        {"photo.jpg.ocr.txt", "photo.jpg"},
        {"paper.pdf.txt", "paper.pdf"},
        {"memo.docx.txt", "memo.docx"},
        {"/a/b/scan.png.ocr.txt", "/a/b/scan.png"},
        {".ocr.txt", ""},
        {"/a/report.pdf.ocr.txt", "/a/report.pdf"},  // the OCR suffix is tested first
        {"paper.PDF.txt", "paper.PDF.txt"},
        {"notes.txt", "notes.txt"},
        {"data.csv.txt", "data.csv.txt"},
        {"x.ocr.TXT", "x.ocr.TXT"},
        {"src/main.rs", "src/main.rs"},
        {"", ""},
    };
    for (const auto &[path, original] : cases)
        EXPECT_EQ(at(path).originalFilePath(), QString::fromUtf8(original)) << path;
}

TEST(SearchResult, EveryConstructionAndDecodeHasItsOwnId)
{
    const SearchResult a = at("a.rs");
    const SearchResult b = at("a.rs");
    EXPECT_FALSE(a.id.isNull());
    EXPECT_NE(a.id, b.id);
    // Copying keeps the id; only constructing or decoding makes a new one.
    const SearchResult copy = a;
    EXPECT_EQ(copy.id, a.id);

    // The JSON holds no id, so decoding the same value twice must give two different ones.
    const Json json = parseJson(R"({"file":"a.rs","line":3,"chunk":"fn a","score":0.5})");
    EXPECT_NE(decodeSearchResult(json).id, decodeSearchResult(json).id);
}

TEST(SearchResult, JsonFormWithAndWithoutLine)
{
    // 0.75 is exact in binary, so the score can be compared with plain equality after the round
    // trip.
    const SearchResult withLine(QStringLiteral("/p/a.rs"), 12, QStringLiteral("fn a() {}\n"), 0.75);
    const QByteArray json = compactJson(encodeSearchResult(withLine));
    EXPECT_EQ(json.toStdString(), R"({"file":"/p/a.rs","line":12,"chunk":"fn a() {}\n","score":0.75})");
    const SearchResult back = decodeSearchResult(parseJson(json));
    EXPECT_EQ(back.filePath, withLine.filePath);
    EXPECT_EQ(back.lineNumber, 12);
    EXPECT_EQ(back.chunk, withLine.chunk);
    EXPECT_EQ(back.score, 0.75);
    EXPECT_NE(back.id, withLine.id);

    // A missing line and a null line read the same, key order is free, and unknown keys, even
    // "id", are ignored.
    for (const char *input : {R"({"file":"a","chunk":"c","score":1})", R"({"score":1,"line":null,"chunk":"c","file":"a"})",
                              R"({"file":"a","chunk":"c","score":1,"id":"X","extra":[1]})"}) {
        const SearchResult result = decodeSearchResult(parseJson(input));
        EXPECT_FALSE(result.lineNumber) << input;
        // The integer score 1 comes back as 1.0 because it was decoded to a double, and the absent
        // line leaves no key behind.
        EXPECT_EQ(compactJson(encodeSearchResult(result)).toStdString(), R"({"file":"a","chunk":"c","score":1.0})")
            << input;
    }
}

TEST(SearchResult, DecodingErrors)
{
    // A missing key, a null and a wrong type are three distinct kinds. A line of 12.5 or one past
    // the qint64 maximum counts as a wrong type, not as corrupt data.
    const std::pair<const char *, DecodingError::Kind> cases[] = {
        {R"({"file":"a","line":"12","chunk":"c","score":1})", DecodingError::Kind::typeMismatch},
        {R"({"file":"a","line":12.5,"chunk":"c","score":1})", DecodingError::Kind::typeMismatch},
        {R"({"file":"a","line":true,"chunk":"c","score":1})", DecodingError::Kind::typeMismatch},
        {R"({"file":"a","line":9223372036854775808,"chunk":"c","score":1})", DecodingError::Kind::typeMismatch},
        {R"({"chunk":"c","score":1})", DecodingError::Kind::keyNotFound},
        {R"({"file":"a","score":1})", DecodingError::Kind::keyNotFound},
        {R"({"file":"a","chunk":"c"})", DecodingError::Kind::keyNotFound},
        {R"({"file":"a","chunk":"c","score":"high"})", DecodingError::Kind::typeMismatch},
        {R"({"file":7,"chunk":"c","score":1})", DecodingError::Kind::typeMismatch},
        {R"({"file":null,"chunk":"c","score":1})", DecodingError::Kind::valueNotFound},
        {R"("a")", DecodingError::Kind::typeMismatch},
    };
    for (const auto &[input, kind] : cases) {
        try {
            (void)decodeSearchResult(parseJson(input));
            // Reached only when nothing was thrown; without it, input that decodes by mistake
            // would pass unnoticed.
            ADD_FAILURE() << "decoded " << input;
        } catch (const DecodingError &error) {
            EXPECT_EQ(error.kind(), kind) << input;
        }
    }
    // Decoding checks types, not meaning, so a negative line and score are accepted.
    EXPECT_EQ(decodeSearchResult(parseJson(R"({"file":"a","line":-3,"chunk":"c","score":-1})")).lineNumber, -3);
}

} // namespace
