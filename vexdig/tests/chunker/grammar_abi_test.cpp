// The four bundled grammars load into the system tree-sitter library and parse.
#include <gtest/gtest.h>
#include <tree_sitter/api.h>

#include <memory>
#include <string>

extern "C" {
const TSLanguage* tree_sitter_rust();
const TSLanguage* tree_sitter_python();
const TSLanguage* tree_sitter_javascript();
const TSLanguage* tree_sitter_typescript();
}

namespace {

// A grammar, a small valid source for it, and the node type expected for the first named child of
// the root.
struct GrammarCase {
  const char* name;
  // Held as a function pointer, so the grammar is fetched inside the loop.
  const TSLanguage* (*language)();
  const char* snippet;
  const char* root_child;
};

TEST(GrammarAbiTest, EachGrammarIsAbi14AndParses) {
  const GrammarCase cases[] = {
      {"rust", tree_sitter_rust, "fn main() { let x = 1; }", "function_item"},
      {"python", tree_sitter_python, "def f(x):\n    return x\n", "function_definition"},
      {"javascript", tree_sitter_javascript, "function f(x) { return x; }", "function_declaration"},
      {"typescript", tree_sitter_typescript, "interface A { x: number }", "interface_declaration"},
  };
  for (const auto& c : cases) {
    const TSLanguage* language = c.language();
    // An exact match: a grammar generated for another ABI fails here even if the library would
    // still load it.
    EXPECT_EQ(ts_language_version(language), 14u) << c.name;
    // The deleters free parser and tree even when an assertion below leaves the test early.
    std::unique_ptr<TSParser, decltype(&ts_parser_delete)> parser(ts_parser_new(), ts_parser_delete);
    // Returns false when the library does not support the grammar's version.
    ASSERT_TRUE(ts_parser_set_language(parser.get(), language)) << c.name;
    const std::string text = c.snippet;
    std::unique_ptr<TSTree, decltype(&ts_tree_delete)> tree(
        ts_parser_parse_string(parser.get(), nullptr, text.data(), static_cast<uint32_t>(text.size())),
        ts_tree_delete);
    ASSERT_NE(tree, nullptr) << c.name;
    const TSNode root = ts_tree_root_node(tree.get());
    // The flag on the root covers errors anywhere in the tree.
    EXPECT_FALSE(ts_node_has_error(root)) << c.name;
    // Makes sure child 0 exists before its type is read.
    ASSERT_GE(ts_node_named_child_count(root), 1u) << c.name;
    EXPECT_STREQ(ts_node_type(ts_node_named_child(root, 0)), c.root_child) << c.name;
  }
}

}  // namespace
