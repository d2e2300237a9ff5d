/*
 * Checks how Parser reports failure and that it recovers. A grammar the library refuses and a
 * parse without any grammar both have to throw Error with a fixed message, and a parser that
 * refused one grammar must still accept another.
 */
#include "chunker/syntax.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

// The grammar header declares this only when the runtime API header is absent.
using TSStateId = std::uint16_t;
#include <tree_sitter/parser.h>

#include "common/error.h"

extern "C" const TSLanguage* tree_sitter_rust();

namespace vexdig::chunker {
namespace {

TEST(ParserTest, RefusesAGrammarOfAnotherAbiAndStaysUsable) {
  // Works on a copy, so the shared grammar keeps its real version for the other tests.
  TSLanguage future = *tree_sitter_rust();
  // One above the highest version the header allows, so the grammar is refused for its version
  // alone.
  future.version = TREE_SITTER_LANGUAGE_VERSION + 1;
  Parser parser;
  try {
    parser.set_language(&future);
    FAIL() << "no error";
  } catch (const Error& error) {
    EXPECT_EQ(error.message(), "Failed to set language: Incompatible language version " +
                                   std::to_string(future.version) + ". Expected minimum " +
                                   std::to_string(TREE_SITTER_MIN_COMPATIBLE_LANGUAGE_VERSION) + ", maximum " +
                                   std::to_string(TREE_SITTER_LANGUAGE_VERSION));
  }
  // The same parser object on purpose: the failed call must not leave it unusable.
  parser.set_language(tree_sitter_rust());
  const std::string source = "fn a() {}";
  const Tree tree = parser.parse(source);
  EXPECT_STREQ(ts_node_type(ts_node_named_child(tree.root(), 0)), "function_item");
  EXPECT_EQ(node_text(ts_node_named_child(tree.root(), 0), source), "fn a() {}");
}

TEST(ParserTest, ParsingWithoutAGrammarFails) {
  Parser parser;
  try {
    (void)parser.parse("fn a() {}");
    // Reached only if parse didn't throw; without it the test would pass silently.
    FAIL() << "no error";
  } catch (const Error& error) {
    EXPECT_EQ(error.message(), "Failed to parse source code");
  }
}

}  // namespace
}  // namespace vexdig::chunker
