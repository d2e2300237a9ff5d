// Each extractor against its grammar: one definition node per case, found by kind.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "chunker/language_extractor.h"
#include "chunker/syntax.h"

extern "C" {
// The grammars export these functions with C linkage, so the declarations sit in an extern "C"
// block; without it the linker would look for mangled C++ names.
const TSLanguage* tree_sitter_rust();
const TSLanguage* tree_sitter_python();
const TSLanguage* tree_sitter_javascript();
const TSLanguage* tree_sitter_typescript();
}

namespace vexdig::chunker {
namespace {

// One value picks both the language for the parser and the extractor under test, through
// language_of and extractor_of, so a case can't pair a tree with a parser from another entry.
enum class Grammar { Rust, Python, JavaScript, TypeScript };

// One row of a test table: a source to parse, how to find the node in it, and what the extractor
// must give for that node. An empty optional is an expectation too: the extractor has to return
// nothing there.
struct Case {
  Grammar grammar;
  std::string source;
  std::string node_kind;
  // Counts from zero. In the Python source klass below, function_definition 0 is s, 1 is m and 2
  // is inner.
  int occurrence;  // which node of that kind, in pre-order
  ChunkKind kind;
  std::optional<std::string> signature;
  std::optional<std::string> docstring;
  std::optional<std::string> label;  // also gives the name: the label without its prefix
};

// Gives the grammar that check hands to the parser. A new enumerator needs a case here and, unless
// the JavaScript extractor fits it, one in extractor_of.
const TSLanguage* language_of(Grammar grammar) {
  switch (grammar) {
    case Grammar::Rust: return tree_sitter_rust();
    case Grammar::Python: return tree_sitter_python();
    case Grammar::JavaScript: return tree_sitter_javascript();
    case Grammar::TypeScript: return tree_sitter_typescript();
  }
  // The switch returns for each enumerator, so this is reached only by a value outside the enum;
  // it keeps a return on every path.
  return nullptr;
}

// TypeScript has no extractor of its own here: the default branch sends it to the JavaScript one,
// which therefore has to know the node kinds of both grammars.
const LanguageExtractor& extractor_of(Grammar grammar) {
  switch (grammar) {
    case Grammar::Rust: return rust_extractor();
    case Grammar::Python: return python_extractor();
    default: return javascript_extractor();
  }
}

// The `occurrence`-th named node of `kind` in pre-order, or a null node.
TSNode find_node(TSNode root, std::string_view kind, int occurrence) {
  // An explicit stack replaces recursion. The walk follows named children, so the anonymous
  // keyword "class" can't be taken for the class expression, whose node type has the same
  // spelling.
  std::vector<TSNode> stack{root};
  while (!stack.empty()) {
    const TSNode node = stack.back();
    stack.pop_back();
    // The count goes down only when the first two tests hold, since && stops early. With
    // occurrence 1 the first match lowers it to 0 and the second match is returned.
    if (ts_node_is_named(node) && ts_node_type(node) == kind && occurrence-- == 0) return node;
    // Children are pushed last to first, so the first child is popped next and nodes come out in
    // source order. Pushing them forwards would change which node an occurrence means.
    for (std::uint32_t i = ts_node_named_child_count(node); i-- > 0;) stack.push_back(ts_node_named_child(node, i));
  }
  // A zeroed TSNode counts as null for ts_node_is_null, which is how check notices that nothing
  // matched.
  return TSNode{};
}

// Gathers the surroundings an extractor may need: the node, its parent, its grandparent and the
// named sibling before it. The grandparent matters because a Rust method sits in a declaration
// list inside the impl, and a Python method in a block inside the class.
SyntaxNode site_of(TSNode node) {
  const TSNode parent = ts_node_parent(node);
  // The root has no parent, so the grandparent is looked up only when the parent exists; otherwise
  // a null node takes its place.
  return SyntaxNode{node, parent, ts_node_is_null(parent) ? TSNode{} : ts_node_parent(parent),
                    ts_node_prev_named_sibling(node)};
}

// Runs one case through the whole extractor interface. The tree must live until the end, because
// the nodes in site point into it, and the text must be the one that was parsed, because nodes
// hold byte offsets into it.
void check(const Case& c) {
  // Adds the source to the output of each failure below, as the tables are looped over and a line
  // number alone would not tell the case.
  SCOPED_TRACE(c.source);
  Parser parser;
  // The grammar has to be set before parse, which fails without one.
  parser.set_language(language_of(c.grammar));
  const Tree tree = parser.parse(c.source);
  const TSNode node = find_node(tree.root(), c.node_kind, c.occurrence);
  // A wrong kind or occurrence in the table stops here. The assertion returns from check alone, so
  // the caller's loop goes on with the next case.
  ASSERT_FALSE(ts_node_is_null(node)) << c.node_kind;
  const LanguageExtractor& extractor = extractor_of(c.grammar);
  const SyntaxNode site = site_of(node);
  EXPECT_TRUE(extractor.is_definition(node));
  EXPECT_EQ(extractor.classify(site), c.kind);
  EXPECT_EQ(extractor.extract_signature(site, c.source), c.signature);
  EXPECT_EQ(extractor.extract_docstring(site, c.source), c.docstring);
  EXPECT_EQ(extractor.context_label(site, c.source), c.label);
  const auto name = extractor.extract_name(site, c.source);
  // Name and label must be both present or both absent.
  EXPECT_EQ(name.has_value(), c.label.has_value());
  // Both optionals are read below, so both must hold a value. For "Method: fmt" the name has to be
  // "fmt"; the ": " in the comparison stops a mere tail such as "mt" from passing.
  if (name && c.label) {
    EXPECT_TRUE(c.label->ends_with(": " + *name)) << *name;
  }
}

// Only a function directly in an impl is a Method: the one in a trait and the one nested in
// another function stay Functions. An impl has a signature but no label or name.
TEST(RustExtractorTest, ClassifiesNamesAndSignsDefinitions) {
  // Signatures start at the defining keyword, so "pub async fn f" is expected as "fn f(x: i32) ->
  // i32", and they end before the body. Type aliases, modules, constants and statics have none.
  const Case cases[] = {
      {Grammar::Rust, "impl<T> Display for Wrapper<T> { fn fmt(&self) {} }", "impl_item", 0, ChunkKind::Impl,
       "impl<T> Display for Wrapper<T>", std::nullopt, std::nullopt},
      {Grammar::Rust, "impl<T> Display for Wrapper<T> { fn fmt(&self) {} }", "function_item", 0, ChunkKind::Method,
       "fn fmt(&self)", std::nullopt, "Method: fmt"},
      {Grammar::Rust, "impl Foo {}", "impl_item", 0, ChunkKind::Impl, "impl Foo", std::nullopt, std::nullopt},
      {Grammar::Rust, "trait T { fn d(&self) {} }", "function_item", 0, ChunkKind::Function, "fn d(&self)",
       std::nullopt, "Function: d"},
      {Grammar::Rust, "fn outer() { fn inner() {} }", "function_item", 1, ChunkKind::Function, "fn inner()",
       std::nullopt, "Function: inner"},
      {Grammar::Rust, "pub async fn f(x: i32) -> i32 { x }", "function_item", 0, ChunkKind::Function,
       "fn f(x: i32) -> i32", std::nullopt, "Function: f"},
      {Grammar::Rust, "fn g<T: Clone>(x: T) {}", "function_item", 0, ChunkKind::Function, "fn g<T: Clone>(x: T)",
       std::nullopt, "Function: g"},
      {Grammar::Rust, "struct S<T> { t: T }", "struct_item", 0, ChunkKind::Struct, "struct S<T>", std::nullopt,
       "Struct: S"},
      {Grammar::Rust, "enum E { A }", "enum_item", 0, ChunkKind::Enum, "enum E", std::nullopt, "Enum: E"},
      {Grammar::Rust, "trait Tr<T> {}", "trait_item", 0, ChunkKind::Trait, "trait Tr<T>", std::nullopt, "Trait: Tr"},
      {Grammar::Rust, "type Alias = u8;", "type_item", 0, ChunkKind::TypeAlias, std::nullopt, std::nullopt,
       "Type: Alias"},
      {Grammar::Rust, "mod m {}", "mod_item", 0, ChunkKind::Mod, std::nullopt, std::nullopt, "Module: m"},
      {Grammar::Rust, "const C: u8 = 1;", "const_item", 0, ChunkKind::Const, std::nullopt, std::nullopt, "Const: C"},
      {Grammar::Rust, "static S: u8 = 1;", "static_item", 0, ChunkKind::Static, std::nullopt, std::nullopt,
       "Static: S"},
  };
  for (const Case& c : cases) check(c);
}

// The docstring is a single comment node, the nearest one, so of two "///" lines just the second
// is expected. An attribute in between hides the comment, and "//!" and "//" don't count. The CRLF
// case expects no carriage return in the result.
TEST(RustExtractorTest, TakesOnlyTheDocCommentDirectlyAbove) {
  const Case cases[] = {
      {Grammar::Rust, "/// Adds.\nfn add() {}", "function_item", 0, ChunkKind::Function, "fn add()", "/// Adds.",
       "Function: add"},
      {Grammar::Rust, "/// Adds.\r\nfn add() {}\r\n", "function_item", 0, ChunkKind::Function, "fn add()", "/// Adds.",
       "Function: add"},
      {Grammar::Rust, "/// First.\n/// Second.\nfn add() {}", "function_item", 0, ChunkKind::Function, "fn add()",
       "/// Second.", "Function: add"},
      {Grammar::Rust, "/** Block. */\nstruct S;", "struct_item", 0, ChunkKind::Struct, "struct S", "/** Block. */",
       "Struct: S"},
      {Grammar::Rust, "/// Doc.\n#[inline]\nfn a() {}", "function_item", 0, ChunkKind::Function, "fn a()", std::nullopt,
       "Function: a"},
      {Grammar::Rust, "//! Crate.\nfn a() {}", "function_item", 0, ChunkKind::Function, "fn a()", std::nullopt,
       "Function: a"},
      {Grammar::Rust, "// Plain.\nfn a() {}", "function_item", 0, ChunkKind::Function, "fn a()", std::nullopt,
       "Function: a"},
  };
  for (const Case& c : cases) check(c);
}

TEST(PythonExtractorTest, ClassifiesSignsAndDocumentsDefinitions) {
  // Four cases share this source. The decorator wraps s in a node of its own, so its grandparent
  // is the block and not the class; that goes with s being expected as a Function while m is a
  // Method.
  const std::string klass =
      "class A(Base):\n"
      "    @staticmethod\n"
      "    def s(): pass\n"
      "    def m(self):\n"
      "        def inner(): pass\n";
  // A docstring is the string that opens the body, given with its quotes and any prefix, as in
  // f'doc {x}'. In h an assignment comes first, so the later string is not one.
  const Case cases[] = {
      {Grammar::Python, klass, "class_definition", 0, ChunkKind::Class, "class A(Base)", std::nullopt, "Class: A"},
      {Grammar::Python, "class B:\n    pass\n", "class_definition", 0, ChunkKind::Class, "class B", std::nullopt,
       "Class: B"},
      {Grammar::Python, klass, "function_definition", 0, ChunkKind::Function, "def s()", std::nullopt, "Function: s"},
      {Grammar::Python, klass, "function_definition", 1, ChunkKind::Method, "def m(self)", std::nullopt, "Method: m"},
      {Grammar::Python, klass, "function_definition", 2, ChunkKind::Function, "def inner()", std::nullopt,
       "Function: inner"},
      {Grammar::Python, "def f(a) -> int:\n    \"\"\"Doc.\"\"\"\n    return 1\n", "function_definition", 0,
       ChunkKind::Function, "def f(a) -> int", "\"\"\"Doc.\"\"\"", "Function: f"},
      {Grammar::Python, "def g():\n    f'doc {x}'\n", "function_definition", 0, ChunkKind::Function, "def g()",
       "f'doc {x}'", "Function: g"},
      {Grammar::Python, "class C:\n    'single'\n", "class_definition", 0, ChunkKind::Class, "class C", "'single'",
       "Class: C"},
      {Grammar::Python, "def h():\n    x = 1\n    \"later\"\n", "function_definition", 0, ChunkKind::Function,
       "def h()", std::nullopt, "Function: h"},
  };
  for (const Case& c : cases) check(c);
}

TEST(JavaScriptExtractorTest, ClassifiesSignsAndDocumentsDefinitions) {
  // Variable declarations count as Functions whatever their value, and take their name from the
  // first declarator: v for "var v = 1, w = 2", or the whole pattern "{ a, b }". The class
  // expression has no name, so its signature "class " keeps the trailing space. A doc comment
  // before "export" isn't found, as it is a sibling of the export statement and not of the
  // function.
  const Case cases[] = {
      {Grammar::JavaScript, "/** Doc. */\nfunction f(a, b) {}", "function_declaration", 0, ChunkKind::Function,
       "function f(a, b)", "/** Doc. */", "Function: f"},
      {Grammar::JavaScript, "// Line.\nfunction f() {}", "function_declaration", 0, ChunkKind::Function, "function f()",
       std::nullopt, "Function: f"},
      {Grammar::JavaScript, "/** Doc. */\nexport function f() {}", "function_declaration", 0, ChunkKind::Function,
       "function f()", std::nullopt, "Function: f"},
      {Grammar::JavaScript, "const { a, b } = obj;", "lexical_declaration", 0, ChunkKind::Function, std::nullopt,
       std::nullopt, "Function: { a, b }"},
      {Grammar::JavaScript, "for (let i = 0; i < 2; i++) {}", "lexical_declaration", 0, ChunkKind::Function,
       std::nullopt, std::nullopt, "Function: i"},
      {Grammar::JavaScript, "var v = 1, w = 2;", "variable_declaration", 0, ChunkKind::Function, std::nullopt,
       std::nullopt, "Function: v"},
      {Grammar::JavaScript, "const g = function () {};", "function_expression", 0, ChunkKind::Function, "function ()",
       std::nullopt, std::nullopt},
      {Grammar::JavaScript, "class A { m() {} }", "class_declaration", 0, ChunkKind::Class, "class A", std::nullopt,
       "Class: A"},
      {Grammar::JavaScript, "class A {\n  /** M. */\n  m() {}\n}", "method_definition", 0, ChunkKind::Method,
       std::nullopt, "/** M. */", "Method: m"},
      {Grammar::JavaScript, "const K = class {};", "class", 0, ChunkKind::Class, "class ", std::nullopt, std::nullopt},
      {Grammar::TypeScript, "function f(x: number): number { return x; }", "function_declaration", 0,
       ChunkKind::Function, "function f(x: number): number", std::nullopt, "Function: f"},
      {Grammar::TypeScript, "interface I { x: number }", "interface_declaration", 0, ChunkKind::Interface, std::nullopt,
       std::nullopt, "Interface: I"},
      {Grammar::TypeScript, "type T = number;", "type_alias_declaration", 0, ChunkKind::TypeAlias, std::nullopt,
       std::nullopt, "Type: T"},
      {Grammar::TypeScript, "enum E { A }", "enum_declaration", 0, ChunkKind::Enum, std::nullopt, std::nullopt,
       "Enum: E"},
      {Grammar::TypeScript, "class B<T> extends A {}", "class_declaration", 0, ChunkKind::Class, "class B",
       std::nullopt, "Class: B"},
  };
  for (const Case& c : cases) check(c);
}

// The expression node and its first token both have to do with "function", but just the first is a
// definition; accepting the token as well would give one function twice.
TEST(JavaScriptExtractorTest, TheFunctionKeywordIsNoDefinition) {
  Parser parser;
  parser.set_language(tree_sitter_javascript());
  const std::string source = "const g = function () {};";
  const Tree tree = parser.parse(source);
  const TSNode expression = find_node(tree.root(), "function_expression", 0);
  ASSERT_FALSE(ts_node_is_null(expression));
  // ts_node_child also counts anonymous tokens, which ts_node_named_child would skip, so index 0
  // is the keyword itself.
  const TSNode keyword = ts_node_child(expression, 0);
  EXPECT_STREQ(ts_node_type(keyword), "function");
  EXPECT_FALSE(javascript_extractor().is_definition(keyword));
}

}  // namespace
}  // namespace vexdig::chunker
