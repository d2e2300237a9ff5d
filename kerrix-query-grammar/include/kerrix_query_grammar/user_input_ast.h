// The tree that the query grammar reads a query text into: clauses with optional
// occurrences, boosts, and leaves (terms and phrases, all documents, ranges, sets,
// field presence), each leaf with an optional field name. It knows nothing of schemas or
// text analysis; the query parser resolves it.
//
//   UserInputAst tree = *parse_query("title:foo -bar");
//   to_compact_string(tree);  // "(.title:foo -bar)"
//
// Trees are plain values: movable, not copyable, safe to hand to another thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kerrix_query_grammar {

// How a clause takes part in its boolean query. The numbers are the stored codes.
enum class Occur : std::uint8_t { Should = 0, Must = 1, MustNot = 2 };

// "Should", "Must" or "MustNot".
[[nodiscard]] std::string_view occur_name(Occur occur);

enum class QuoteKind : std::uint8_t { Single, Double, Unquoted };

// A word or a quoted phrase as typed; `phrase` has its escapes resolved.
struct UserInputTerm {
  std::optional<std::string> field_name;
  std::string phrase;
  QuoteKind quote_kind = QuoteKind::Unquoted;
  std::uint32_t slop = 0;
  bool prefix = false;
};

// One end of a range. `text` is empty for an unbounded end.
struct RangeBoundText {
  enum class Kind : std::uint8_t { Inclusive, Exclusive, Unbounded };
  Kind kind = Kind::Unbounded;
  std::string text;

  [[nodiscard]] static RangeBoundText inclusive(std::string text) { return {Kind::Inclusive, std::move(text)}; }
  [[nodiscard]] static RangeBoundText exclusive(std::string text) { return {Kind::Exclusive, std::move(text)}; }
  [[nodiscard]] static RangeBoundText unbounded() { return {Kind::Unbounded, {}}; }
};

// Every document.
struct AllLeaf {};

struct RangeLeaf {
  std::optional<std::string> field;
  RangeBoundText lower;
  RangeBoundText upper;
};

struct SetLeaf {
  std::optional<std::string> field;
  std::vector<std::string> elements;
};

// Documents that hold a value in `field`.
struct ExistsLeaf {
  std::string field;
};

// The kinds of leaf, in this order: literal, all, range, set, exists.
using UserInputLeaf = std::variant<UserInputTerm, AllLeaf, RangeLeaf, SetLeaf, ExistsLeaf>;

class UserInputAst;

// One child of a clause. An absent occurrence was not written by the user; the query
// parser chooses it.
struct ClauseChild;

// An ordered list of children; the empty clause is the empty query.
struct UserInputClause {
  std::vector<ClauseChild> children;
};

struct UserInputBoost {
  std::unique_ptr<UserInputAst> child;
  double factor = 1.0;
};

class UserInputAst {
 public:
  // Leaves are held on the heap so that clauses of many children stay small.
  using Node = std::variant<UserInputClause, std::unique_ptr<UserInputLeaf>, UserInputBoost>;

  UserInputAst() = default;  // the empty clause
  UserInputAst(UserInputClause clause);
  UserInputAst(UserInputLeaf leaf);
  UserInputAst(UserInputBoost boost);

  [[nodiscard]] const Node& node() const { return node_; }
  [[nodiscard]] Node& node() { return node_; }

  [[nodiscard]] const UserInputClause* clause() const { return std::get_if<UserInputClause>(&node_); }
  [[nodiscard]] UserInputClause* clause() { return std::get_if<UserInputClause>(&node_); }
  [[nodiscard]] const UserInputLeaf* leaf() const {
    const auto* leaf = std::get_if<std::unique_ptr<UserInputLeaf>>(&node_);
    return leaf != nullptr ? leaf->get() : nullptr;
  }
  [[nodiscard]] const UserInputBoost* boost() const { return std::get_if<UserInputBoost>(&node_); }

 private:
  Node node_;
};

struct ClauseChild {
  std::optional<Occur> occur;
  UserInputAst ast;
};

// Defined here, where every alternative of the node is complete.
inline UserInputAst::UserInputAst(UserInputClause clause) : node_(std::move(clause)) {}
inline UserInputAst::UserInputAst(UserInputLeaf leaf) : node_(std::make_unique<UserInputLeaf>(std::move(leaf))) {}
inline UserInputAst::UserInputAst(UserInputBoost boost) : node_(std::move(boost)) {}

// A compact, unambiguous text of a tree, for tests and diagnostics:
//   clause      "(" children joined by " " ")"; each child is prefixed by its occurrence:
//               "." absent, "?" Should, "+" Must, "-" MustNot
//   literal     [field ":"] phrase [ "{~" slop "}" ] [ "{*}" ]; the phrase is bare when
//               unquoted, else in its own quotes with that quote and "\" escaped by "\"
//   all         "{all}"
//   range       [field ":"] lower " TO " upper; lower "[t" inclusive, "{t" exclusive,
//               "(*" unbounded; upper "t]", "t}", "*)"
//   set         [field ":"] "IN[" elements in double quotes, joined by " " "]"
//   exists      field ":{exists}"
//   boost       child "^" factor (shortest text that reads back as the same number)
[[nodiscard]] std::string to_compact_string(const UserInputAst& ast);

}  // namespace kerrix_query_grammar
