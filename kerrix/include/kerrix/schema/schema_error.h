// The error of schema operations: building (a duplicate name), lookups (an unknown name)
// and reading the JSON form of schemas and index meta records.
#pragma once

#include <stdexcept>
#include <string>

namespace kerrix {

class SchemaError : public std::runtime_error {
 public:
  enum class Kind { FieldAlreadyExists, FieldNotFound, InvalidJson };
  SchemaError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  [[nodiscard]] Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

}  // namespace kerrix
