/*
 * Checks splitting a dotted path into segments, where a backslash makes the next character
 * literal, and building a path whose segments are joined by byte 1.
 */
#include "kerrix_common/json_path.h"

#include <gtest/gtest.h>

namespace kerrix_common {
namespace {

TEST(SplitJsonPath, Table) {
  struct Case {
    std::string text;
    std::vector<std::string> segments;
  };
  const std::vector<Case> cases{
      {"a.b", {"a", "b"}}, {"a\\.b", {"a.b"}},       {"a.", {"a", ""}},
      {"", {""}},          {"a\\\\b", {"a\\b"}},     {"a\\", {"a"}},
      {".a", {"", "a"}},   {"a..b", {"a", "", "b"}}, {"x\\\\.y", {"x\\", "y"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_json_path(c.text), c.segments) << c.text;
}

TEST(JsonPathWriter, PushPopAndExpandDots) {
  JsonPathWriter path;
  path.push("a.b");
  EXPECT_EQ(path.as_bytes(), "a.b");
  path.push("c");
  // The literal is split because a hex escape takes every hex digit that follows: "\x01c" would be
  // the single byte 0x1C.
  EXPECT_EQ(path.as_bytes(),
            "a.b\x01"
            "c");
  path.pop();
  EXPECT_EQ(path.as_bytes(), "a.b");
  path.pop();
  path.pop();  // nothing left to pop
  EXPECT_EQ(path.as_bytes(), "");
  path.set_expand_dots(true);
  path.push("a.b");
  path.push("c.d");
  EXPECT_EQ(path.as_bytes(),
            "a\x01"
            "b\x01"
            "c\x01"
            "d");
  // set_path replaces the whole path, keeps dots as they are and turns dot expansion off again.
  path.set_path("root.name");
  EXPECT_FALSE(path.expand_dots());
  EXPECT_EQ(path.as_bytes(), "root.name");
}

}  // namespace
}  // namespace kerrix_common
