/*
 * Checks how floats and strings are written as JSON text, with as few digits and as few escapes as
 * reading them back allows.
 */
#include "common/json_text.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace vexdig {
namespace {

TEST(JsonF32Test, ShortestTextThatReadsBack) {
  struct Case {
    float value;
    const char* text;
  };
  const float inf = std::numeric_limits<float>::infinity();
  // The digits are as many as the float needs: seven significant ones for 1/21, six for 2/21. JSON
  // has no spelling for NaN or the infinities, so they become null.
  const Case cases[] = {
      {1.0f / 21.0f, "0.04761905"},
      {2.0f / 21.0f, "0.0952381"},
      {0.5f, "0.5"},
      {0.1f, "0.1"},
      {1.0f, "1"},
      {-0.25f, "-0.25"},
      {1e-7f, "1e-07"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
      {inf, "null"},
      {-inf, "null"},
  };
  for (const Case& c : cases) EXPECT_EQ(json_f32(c.value), c.text) << c.value;
}

TEST(JsonStringTest, EscapesOnlyWhatJsonRequires) {
  EXPECT_EQ(json_string("a\"b\\c"), R"j("a\"b\\c")j");
  EXPECT_EQ(json_string("line\nnext\r\ttab"), R"j("line\nnext\r\ttab")j");
  EXPECT_EQ(json_string(std::string("\x01\x1f\b\f", 4)), R"j("\u0001\u001f\b\f")j");
  // Text beyond ASCII and the slash pass through unchanged.
  EXPECT_EQ(json_string("größe → ✓ /"), "\"größe → ✓ /\"");
}

}  // namespace
}  // namespace vexdig
