// How a score was obtained: a tree of (value, description) nodes with ordered children and
// optional context lines (what the node was computed for).
//
//   Explanation node("TermQuery, product of...", 3.2f);
//   node.add_constant("(K1+1)", 2.2f);
//   node.add_detail(std::move(idf));
//   node.add_context("Term=...");
//
// A plain value: copies are deep.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kerrix {

using Score = float;

class Explanation {
 public:
  Explanation(std::string description, Score value) : value_(value), description_(std::move(description)) {}

  [[nodiscard]] Score value() const { return value_; }
  [[nodiscard]] const std::string& description() const { return description_; }
  // Absent until the first child is added.
  [[nodiscard]] const std::optional<std::vector<Explanation>>& details() const { return details_; }
  [[nodiscard]] const std::optional<std::vector<std::string>>& context() const { return context_; }

  void add_detail(Explanation child);
  // A leaf child.
  void add_constant(std::string name, Score value) { add_detail(Explanation(std::move(name), value)); }
  void add_context(std::string line);

  bool operator==(const Explanation&) const = default;

 private:
  Score value_;
  std::string description_;
  std::optional<std::vector<Explanation>> details_;
  std::optional<std::vector<std::string>> context_;
};

}  // namespace kerrix
