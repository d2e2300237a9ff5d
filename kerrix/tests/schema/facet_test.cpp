/*
 * Checks the conversions between a facet's text form, with slashes and escapes, and its encoded
 * form, with zero bytes between segments. A table fixes single cases, and generated encodings
 * check that printing and parsing undo each other.
 */
#include "kerrix/schema/facet.h"

#include <gtest/gtest.h>

namespace kerrix {
namespace {

TEST(Facet, TextFormCases) {
  struct Case {
    std::string text;
    std::string encoded;
    std::string printed;
  };
  // Escapes keep a slash or backslash inside a segment, and a lone backslash at the end is
  // dropped. Strings holding a zero byte need an explicit length, or they would end at it.
  const std::vector<Case> cases{
      {"/", "", "/"},
      {"/a/b", std::string("a\0b", 3), "/a/b"},
      {"//a", std::string("\0a", 2), "//a"},
      {"/a/", std::string("a\0", 2), "/a/"},
      {"/a\\/b", "a/b", "/a\\/b"},
      {"/a\\\\b", "a\\b", "/a\\\\b"},
      {"/a\\", "a", "/a"},
      {"/électronique/téléphones", std::string("électronique") + '\0' + "téléphones", "/électronique/téléphones"},
  };
  for (const auto& c : cases) {
    Facet facet = Facet::from_text(c.text);
    EXPECT_EQ(facet.encoded(), c.encoded) << c.text;
    EXPECT_EQ(facet.to_path_string(), c.printed) << c.text;
    EXPECT_EQ(Facet::from_text(facet.to_path_string()), facet) << c.text;
  }
  EXPECT_TRUE(Facet::from_text("/").is_root());
  EXPECT_EQ(Facet::from_text("/a").debug_string(), "Facet(/a)");
}

TEST(Facet, RejectsTextWithoutLeadingSlash) {
  for (std::string text : {"", "a/b"}) {
    try {
      (void)Facet::from_text(text);
      FAIL() << text;
    } catch (const FacetParseError& error) {
      EXPECT_EQ(error.text(), text);
      EXPECT_EQ(std::string(error.what()), "Failed to parse the facet string: '" + text + "'");
    }
  }
}

TEST(Facet, AnyEncodedFacetPrintsToTextThatParsesBack) {
  // Seven bytes, as é takes two, so generated strings may hold half a character.
  const std::string alphabet("ab/\\\0é", 7);
  for (unsigned seed = 0; seed < 2000; ++seed) {
    std::string encoded;
    unsigned s = seed;
    // Reads the seed as base-7 digits, lowest first: 9 gives digits 2 and 1, hence "/b". Seed 0
    // gives the root.
    for (int i = 0; i < 6 && s != 0; ++i, s /= 7) encoded.push_back(alphabet[s % 7]);
    Facet facet = Facet::from_encoded(encoded);
    EXPECT_EQ(Facet::from_text(facet.to_path_string()), facet);
  }
}

}  // namespace
}  // namespace kerrix
