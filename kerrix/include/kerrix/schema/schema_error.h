// The error of schema operations: building (a duplicate name), lookups (an unknown name)
// and reading the JSON form of schemas and index meta records.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>

namespace kerrix {

class SchemaError : public std::runtime_error {
 public:
  enum class Kind { FieldAlreadyExists, FieldNotFound, InvalidJson };
  SchemaError(Kind kind, const std::string& message, std::optional<size_t> offset = std::nullopt)
      : std::runtime_error(message), kind_(kind), offset_(offset) {}
  [[nodiscard]] Kind kind() const { return kind_; }
  // For JSON text that could not be read: the offset of the byte where reading stopped.
  [[nodiscard]] std::optional<size_t> offset() const { return offset_; }

 private:
  Kind kind_;
  std::optional<size_t> offset_;
};

}  // namespace kerrix
