// The error of building and opening transducers.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kerrix_fst {

class FstError : public std::runtime_error {
 public:
  enum class Kind { ApiVersion, Format, DuplicateKey, OutOfOrder, Corrupt };
  [[nodiscard]] static FstError api_version(uint64_t expected, uint64_t got);
  [[nodiscard]] static FstError format();
  [[nodiscard]] static FstError duplicate_key(std::string_view got);
  [[nodiscard]] static FstError out_of_order(std::string_view previous, std::string_view got);
  // Node data that points outside the transducer.
  [[nodiscard]] static FstError corrupt(std::string_view what);

  [[nodiscard]] Kind kind() const { return kind_; }

 private:
  FstError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  Kind kind_;
};

// A key as text when it is valid UTF-8, else as "[1, 2]".
[[nodiscard]] std::string format_key(std::string_view key);

}  // namespace kerrix_fst
