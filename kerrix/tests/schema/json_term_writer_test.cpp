/*
 * Pins the exact bytes that a JSON path and a typed value take inside a term. The writer works on
 * the caller's term: the path goes in first, closing it adds the type, and the value is then
 * appended to the term itself.
 */
#include "kerrix/core/json_term_writer.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace kerrix {
namespace {

std::string hex(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    if (!out.empty()) out += ' ';
    // The cast keeps bytes from 0x80 up from being formatted as characters or negative numbers.
    out += fmt::format("{:02X}", static_cast<uint8_t>(c));
  }
  return out;
}

std::string text_leaf(std::string_view path, bool expand_dots, std::string_view text) {
  Term term = Term::with_capacity(16);
  auto writer = JsonTermWriter::from_field_and_json_path(Field{3}, path, expand_dots, term);
  writer.close_path_and_set_type(Type::Str);
  term.append_bytes(text);
  return term.as_bytes();
}

TEST(JsonTermWriter, LeafBytes) {
  // Four bytes of field id, 6A, the path with 01 between segments, 00 to end it, 73 for Str, then
  // the text. An escaped dot stays 2E unless dots are expanded.
  EXPECT_EQ(hex(text_leaf("a.b", false, "x")), "00 00 00 03 6A 61 01 62 00 73 78");
  EXPECT_EQ(hex(text_leaf("a\\.b", true, "x")), "00 00 00 03 6A 61 01 62 00 73 78");
  EXPECT_EQ(hex(text_leaf("a\\.b", false, "x")), "00 00 00 03 6A 61 2E 62 00 73 78");
  EXPECT_EQ(hex(text_leaf("", false, "x")), "00 00 00 03 6A 00 73 78");
}

TEST(JsonTermWriter, ClosedTermTakesLongerPath) {
  Term term = Term::with_capacity(16);
  auto writer = JsonTermWriter::from_field_and_json_path(Field{1}, "a", false, term);
  writer.close_path_and_set_type(Type::U64);
  term.append_u64_be(7);
  EXPECT_EQ(term.debug_string(), "Term(field=1, type=Json, path=a, type=U64, 7)");
  // Pushing onto a closed term removes the old end mark, type and value, so the 7 is gone.
  writer.push_path_segment("b.c");
  writer.close_path_and_set_type(Type::Str);
  term.append_bytes("v");
  EXPECT_EQ(term.debug_string(), "Term(field=1, type=Json, path=a.b.c, type=Str, \"v\")");
  // debug_string prints both separators as dots; only the bytes show that "b.c" is one segment.
  EXPECT_EQ(hex(term.value_bytes()), "61 01 62 2E 63 00 73 76");
}

TEST(JsonTermWriter, ExpandDotsMatchesNestedKeys) {
  EXPECT_EQ(text_leaf("a.b", false, "x"), text_leaf("a\\.b", true, "x"));
}

}  // namespace
}  // namespace kerrix
