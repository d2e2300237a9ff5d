/*
 * Checks the wrapper around the JSON library: a depth scan over the raw text, parsing with error
 * texts of a fixed form, and the shortening of library messages. The scan yields the offset of the
 * first bracket beyond the limit, and parse_json reports such a place as a line and a column.
 */
#include "common/json_read.h"

#include <gtest/gtest.h>

#include <string>

#include "common/error.h"

namespace vexdig {
namespace {

// Builds arrays inside arrays, so nested(2) is "[[]]" and the deepest point equals the given
// depth.
std::string nested(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(TooDeepAtTest, CountsBracketsOutsideStrings) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::size_t> expected;
  };
  // The result is a zero-based offset. With one bracket too many, the first kMaxJsonDepth brackets
  // fill the offsets before it, so the offending one sits exactly at kMaxJsonDepth. The escaped
  // quotation mark must not end the string, or the 500 brackets behind it would count. Surplus
  // closing brackets must leave the depth at zero, since an unsigned counter would wrap round to a
  // huge value.
  const Case cases[] = {
      {"flat", R"({"a":[1,2],"b":{}})", std::nullopt},
      {"at the limit", nested(kMaxJsonDepth), std::nullopt},
      {"one past the limit", nested(kMaxJsonDepth + 1), kMaxJsonDepth},
      {"objects count too", std::string(200, '{'), kMaxJsonDepth},
      {"brackets inside a string", "\"" + std::string(500, '[') + "\"", std::nullopt},
      {"escaped quotation mark keeps the string open", "\"\\\"" + std::string(500, '[') + "\"", std::nullopt},
      {"closing brackets are never negative", std::string(300, ']') + nested(10), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(too_deep_at(c.text), c.expected) << c.name;
}

TEST(ParseJsonTest, ErrorsAreOurOwnTexts) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  // Columns count from 1. On the second line of "second line", the brace follows two spaces, three
  // characters of key, a colon and a space, which makes it column 8. In "too deep", the object is
  // level 1 and its prefix takes 5 characters, so level 129 opens with the 128th square bracket,
  // at column 5 + 128 = 133.
  const Case cases[] = {
      {"invalid literal", "ab",
       "invalid JSON at line 1, column 1: syntax error while parsing value - invalid literal; "
       "last read: 'a'"},
      {"empty text", "",
       "invalid JSON at line 1, column 1: syntax error while parsing value - unexpected end of input; "
       "expected '[', '{', or a literal"},
      {"second line", "{\n  \"a\": }",
       "invalid JSON at line 2, column 8: syntax error while parsing value - unexpected '}'; expected '[', '{', or a "
       "literal"},
      {"too deep", "{\"p\":" + nested(100000) + "}",
       "invalid JSON at line 1, column 133: nesting deeper than 128 levels"},
  };
  for (const Case& c : cases) {
    try {
      (void)parse_json(c.text);
      ADD_FAILURE() << c.name << ": parsed";
    } catch (const Error& error) {
      EXPECT_EQ(std::string(error.what()), c.expected) << c.name;
      // The library starts its messages with a label in square brackets. That label must not reach
      // the user.
      EXPECT_EQ(std::string(error.what()).find("json.exception"), std::string::npos) << c.name;
    }
  }
  EXPECT_EQ(parse_json(" {\"a\": [1]} ")["a"][0], 1);
  // Exactly at the limit the text still parses. The outer array holds one element, the next array,
  // hence the size of 1.
  EXPECT_EQ(parse_json(nested(kMaxJsonDepth)).size(), 1u);
}

TEST(JsonReasonTest, DropsTheLibraryLabel) {
  // Provokes a real library exception instead of building one, so the test notices if the
  // library's message format changes.
  const nlohmann::json number = 3;
  try {
    (void)number.get<std::string>();
    FAIL();
  } catch (const nlohmann::json::exception& error) {
    EXPECT_EQ(json_reason(error), "type must be string, but is number");
  }
  const nlohmann::json object = nlohmann::json::object();
  try {
    (void)object.at("dimensions");
    FAIL();
  } catch (const nlohmann::json::exception& error) {
    EXPECT_EQ(json_reason(error), "key 'dimensions' not found");
  }
}

}  // namespace
}  // namespace vexdig
