// Owning wrappers for tree-sitter's parser, tree and cursor, and the node helpers the
// language extractors share.
//
//   Parser parser;
//   parser.set_language(tree_sitter_rust());   // throws Error on an unsupported ABI
//   Tree tree = parser.parse(source);           // throws Error when no tree comes back
//   TSNode root = tree.root();
//
// A node (TSNode) is a plain value valid while its tree lives. Nothing here is thread-safe.
#pragma once

#include <tree_sitter/api.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vexdig::chunker {

class Tree {
 public:
  explicit Tree(TSTree* tree) : tree_(tree) {}
  [[nodiscard]] TSNode root() const { return ts_tree_root_node(tree_.get()); }

 private:
  struct Delete {
    void operator()(TSTree* tree) const { ts_tree_delete(tree); }
  };
  std::unique_ptr<TSTree, Delete> tree_;
};

class Parser {
 public:
  Parser();
  // Throws Error "Failed to set language: <reason>" when the library refuses the grammar's
  // ABI version; the parser keeps its previous grammar.
  void set_language(const TSLanguage* language);
  // Parses `source` whole as UTF-8 with the grammar last set. Throws Error "Failed to parse
  // source code" when no tree comes back (no grammar, or a text of 4 GiB or more).
  [[nodiscard]] Tree parse(std::string_view source);

 private:
  struct Delete {
    void operator()(TSParser* parser) const { ts_parser_delete(parser); }
  };
  std::unique_ptr<TSParser, Delete> parser_;
};

// A tree cursor, freed on destruction. Walks visible nodes without recursion.
class TreeCursor {
 public:
  explicit TreeCursor(TSNode node) : cursor_(ts_tree_cursor_new(node)) {}
  ~TreeCursor() { ts_tree_cursor_delete(&cursor_); }
  TreeCursor(const TreeCursor&) = delete;
  TreeCursor& operator=(const TreeCursor&) = delete;

  [[nodiscard]] TSNode node() const { return ts_tree_cursor_current_node(&cursor_); }
  [[nodiscard]] bool first_child() { return ts_tree_cursor_goto_first_child(&cursor_); }
  [[nodiscard]] bool next_sibling() { return ts_tree_cursor_goto_next_sibling(&cursor_); }
  [[nodiscard]] bool parent() { return ts_tree_cursor_goto_parent(&cursor_); }

 private:
  TSTreeCursor cursor_;
};

// A definition node with the neighbours the extractors look at, taken from the walk that
// found it (null nodes where there is none): its parent and grandparent and the named
// child of the parent just before it.
struct SyntaxNode {
  TSNode node;
  TSNode parent;
  TSNode grandparent;
  TSNode previous_named_sibling;
};

// The source text of `node`; nullopt when its bytes are not valid UTF-8 (or lie outside
// `source`).
[[nodiscard]] std::optional<std::string_view> node_text(TSNode node, std::string_view source);

// The text of the child under `field`; nullopt when there is no such child.
[[nodiscard]] std::optional<std::string_view> field_text(TSNode node, std::string_view field, std::string_view source);

[[nodiscard]] bool has_kind(TSNode node, std::string_view kind);

// The first named child of `parent` for which `match(child)` holds, or a null node.
template <typename Match>
[[nodiscard]] TSNode find_named_child(TSNode parent, Match&& match) {
  TreeCursor cursor(parent);
  for (bool more = cursor.first_child(); more; more = cursor.next_sibling()) {
    const TSNode child = cursor.node();
    if (ts_node_is_named(child) && match(child)) return child;
  }
  return TSNode{};
}

}  // namespace vexdig::chunker
