/*
 * Pins the JSON form of the file records: the exact bytes written, and what the reader accepts and
 * refuses. The writing tests compare whole documents, so a change in member order, indentation or
 * escaping fails them. The reading tests build small documents from kRecord, document and kRest
 * and check either the decoded store or the start of the error message.
 */
#include "cache/file_meta_json.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "common/error.h"

namespace vexdig {
namespace {

// An empty map stays on one line as {}, an index time that was never set is written as null, and
// the text ends without a newline.
TEST(FileMetaJsonTest, EmptyStoreBytes) {
  EXPECT_EQ(encode_file_meta(FileMetaStore("minilm-l6", 384)),
            "{\n"
            "  \"files\": {},\n"
            "  \"model_name\": \"minilm-l6\",\n"
            "  \"dimensions\": 384,\n"
            "  \"last_full_index\": null,\n"
            "  \"version\": 1\n"
            "}");
}

// Picks values at the edges: 4294967295 is the largest 32-bit chunk id, and the second record has
// zeros and no ids. Its path mixes two-byte UTF-8 letters, quotes, a backslash, a tab and the
// control byte 1. It is inserted last although it sorts first, which shows that the output follows
// key order.
FileMetaStore sample_store() {
  FileMetaStore store("bge-small", 384);
  store.last_full_index = 1700000000;
  store.files["./src/a.rs"] = {std::string(64, 'a'), 1699999999, 120, 2, {7, 4294967295u}};
  store.files["./docs/\xC3\xA9t\xC3\xA9 \"q\"\\\t\x01.md"] = {std::string(64, 'b'), 0, 0, 0, {}};
  return store;
}

TEST(FileMetaJsonTest, RecordsBytesAndRoundTrip) {
  const FileMetaStore store = sample_store();
  const std::string text = encode_file_meta(store);
  EXPECT_EQ(text,
            "{\n"
            "  \"files\": {\n"
            "    \"./docs/\xC3\xA9t\xC3\xA9 \\\"q\\\"\\\\\\t\\u0001.md\": {\n"
            "      \"hash\": \"" +
                std::string(64, 'b') +
                "\",\n"
                "      \"mtime\": 0,\n"
                "      \"size\": 0,\n"
                "      \"chunk_count\": 0,\n"
                "      \"chunk_ids\": []\n"
                "    },\n"
                "    \"./src/a.rs\": {\n"
                "      \"hash\": \"" +
                std::string(64, 'a') +
                "\",\n"
                "      \"mtime\": 1699999999,\n"
                "      \"size\": 120,\n"
                "      \"chunk_count\": 2,\n"
                "      \"chunk_ids\": [\n"
                "        7,\n"
                "        4294967295\n"
                "      ]\n"
                "    }\n"
                "  },\n"
                "  \"model_name\": \"bge-small\",\n"
                "  \"dimensions\": 384,\n"
                "  \"last_full_index\": 1700000000,\n"
                "  \"version\": 1\n"
                "}");
  // Reading the text back must restore every field, including the escaped path and the largest id.
  EXPECT_EQ(decode_file_meta(text), store);
}

const char* kRecord = R"({"hash": "h", "mtime": 1, "size": 2, "chunk_count": 1, "chunk_ids": [5]})";

// Both arguments are pasted in unchecked, so a case can repeat, drop or mistype a member simply by
// passing different text.
std::string document(const std::string& files, const std::string& rest) {
  return "{\"files\": {" + files + "}, " + rest + "}";
}
// Complete on its own, so appending another "version" or "files" member produces a duplicate.
const std::string kRest = R"("model_name": "m", "dimensions": 8, "last_full_index": null, "version": 1)";

TEST(FileMetaJsonTest, LenientWhereAllowed) {
  // Any member order, unknown members (even repeated), a missing "last_full_index", escapes.
  const auto store = decode_file_meta(
      R"( {"version": 1, "extra": [1, {"x": null}], "extra": true, "dimensions": 8, "model_name": "m\u00e9\ud83d\ude00",
           "files": {"a": {"chunk_ids": [], "chunk_count": 0, "size": 0, "mtime": 0, "hash": "x", "note": "y"}}} )");
  EXPECT_EQ(store.model_name, "m\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_FALSE(store.last_full_index.has_value());
  EXPECT_EQ(store.files.size(), 1u);
  // A path given twice keeps its later record.
  const auto twice = decode_file_meta(
      document(std::string("\"p\": ") + kRecord +
                   R"(, "p": {"hash": "later", "mtime": 0, "size": 0, "chunk_count": 0, "chunk_ids": []})",
               kRest));
  // Paths are map keys, where the last entry wins; a repeated member of the document or of a
  // record is an error, as StrictReading shows.
  EXPECT_EQ(twice.files.at("p").hash, "later");
}

// Covers repeated and missing members, wrong types, numbers out of range and broken syntax. The
// range cases sit one past the limit: 4294967296 for 32 bits and 18446744073709551616 for 64. A
// fraction is refused even when whole, as with 1.0.
TEST(FileMetaJsonTest, StrictReading) {
  const std::string record = kRecord;
  const std::pair<std::string, std::string> cases[] = {
      {document("", kRest + R"(, "version": 1)"), "duplicate field `version` at line 1 column "},
      {document("", kRest + R"(, "files": {})"), "duplicate field `files` at line 1 column "},
      {document(R"("p": {"hash": "h", "hash": "i", "mtime": 1, "size": 2, "chunk_count": 1, "chunk_ids": []})", kRest),
       "duplicate field `hash` at line 1 column "},
      {document(R"("p": {"hash": 5, "mtime": 1, "size": 2, "chunk_count": 1, "chunk_ids": []})", kRest),
       "invalid type: integer `5`, expected a string at line 1 column "},
      {document(R"("p": {"hash": "h", "mtime": "1", "size": 2, "chunk_count": 1, "chunk_ids": []})", kRest),
       "invalid type: string \"1\", expected u64 at line 1 column "},
      {document(R"("p": {"hash": "h", "mtime": 1.0, "size": 2, "chunk_count": 1, "chunk_ids": []})", kRest),
       "invalid type: floating point `1.0`, expected u64 at line 1 column "},
      {document(R"("p": {"hash": "h", "mtime": -1, "size": 2, "chunk_count": 1, "chunk_ids": []})", kRest),
       "invalid value: integer `-1`, expected u64 at line 1 column "},
      {document(R"("p": {"hash": "h", "mtime": 1, "size": 2, "chunk_count": 1, "chunk_ids": [4294967296]})", kRest),
       "invalid value: integer `4294967296`, expected u32 at line 1 column "},
      {document(R"("p": {"hash": "h", "mtime": 1, "size": 2, "chunk_count": 1, "chunk_ids": {}})", kRest),
       "invalid type: map, expected a sequence at line 1 column "},
      {document(R"("p": {"hash": "h", "mtime": 1, "size": 2, "chunk_count": 1})", kRest),
       "missing field `chunk_ids` at line 1 column "},
      {document(R"("p": [])", kRest), "invalid type: sequence, expected struct FileMeta at line 1 column "},
      {document("", R"("model_name": "m", "dimensions": 8, "last_full_index": "x", "version": 1)"),
       "invalid type: string \"x\", expected u64 at line 1 column "},
      {document("", R"("model_name": "m", "dimensions": 18446744073709551616, "version": 1)"),
       "number out of range at line 1 column "},
      {document("", R"("model_name": "m", "dimensions": 8, "version": 4294967296)"),
       "invalid value: integer `4294967296`, expected u32 at line 1 column "},
      {"{\n  \"files\": {},\n  \"model_name\": \"m\",\n  \"dimensions\": 8\n}",
       "missing field `version` at line 5 column 1"},
      {"[]", "invalid type: sequence, expected struct FileMetaStore at line 1 column 2"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{\"files\": {}", "EOF while parsing an object at line 1 column 12"},
      {"{\"files\" {}}", "expected `:` at line 1 column 10"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{\"a\": 01}", "invalid number at line 1 column 8"},
      {"{\"a\": tru}", "expected ident at line 1 column 10"},
      {"{\"a\": \"\\x\"}", "invalid escape at line 1 column 9"},
      {"{\"a\": \"\n\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
  };
  for (const auto& [text, message] : cases) {
    try {
      (void)decode_file_meta(text);
      // Does not stop the test, so one run reports every input that was wrongly accepted.
      ADD_FAILURE() << "accepted: " << text;
    } catch (const Error& error) {
      // Compares the beginning only, which is what allows the open column numbers; the input is
      // printed to tell the cases apart.
      EXPECT_THAT(error.what(), testing::StartsWith(message)) << text;
    }
  }
}

}  // namespace
}  // namespace vexdig
