// Streaming builder of a transducer: an ordered map from byte strings to u64 outputs.
// Keys go in strictly increasing byte order; nodes are written as soon as they are final,
// and identical nodes still in the registry (10,000 buckets of 2 cells) are written once.
//
//   Builder builder;
//   builder.insert("a", 7);
//   builder.insert("b", 300);
//   std::vector<uint8_t> bytes = std::move(builder).finish();
//
// The format is described in docs/kerrix-fst.md. A builder belongs to one thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kerrix_fst {

class Builder {
 public:
  Builder();

  // Throws FstError DuplicateKey or OutOfOrder, leaving the builder unchanged.
  void insert(std::string_view key, uint64_t output);
  [[nodiscard]] std::vector<uint8_t> finish() &&;
  [[nodiscard]] uint64_t len() const { return num_keys_; }

  struct Transition {
    uint8_t input = 0;
    uint64_t output = 0;
    uint64_t target = 0;
    bool operator==(const Transition&) const = default;
  };
  struct Node {
    bool is_final = false;
    uint64_t final_output = 0;
    std::vector<Transition> transitions;
    bool operator==(const Node&) const = default;
  };

 private:
  struct Pending {
    uint8_t input;
    uint64_t output;
  };
  struct Entry {
    Node node;
    std::optional<Pending> last;
  };
  struct Cell {
    Node node;
    uint64_t address = 1;
  };

  void compile_from(size_t depth);
  uint64_t compile(const Node& node);
  void write_node(const Node& node);

  std::vector<uint8_t> bytes_;
  std::vector<Entry> unfinished_;
  std::vector<std::array<Cell, 2>> registry_;
  std::optional<std::string> last_key_;
  uint64_t last_address_ = 1;
  uint64_t num_keys_ = 0;
};

}  // namespace kerrix_fst
