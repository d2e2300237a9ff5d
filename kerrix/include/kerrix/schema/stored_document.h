// The stored form of one document: a VInt count of stored values, then per value its field
// id (u32 little-endian), a type code byte and the payload. Only values of stored fields
// are written; arrays and objects nest. The layout is described in docs/kerrix-stored-document.md.
//
//   std::vector<uint8_t> bytes;
//   serialize_document(doc, schema, bytes);
//   OwnedDocument back = deserialize_document(bytes);   // throws DeserializeError
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "kerrix/schema/schema.h"
#include "kerrix/schema/value.h"
#include "kerrix_common/io_error.h"

namespace kerrix {

enum class StoredValueType : uint8_t {
  Null,
  String,
  U64,
  I64,
  F64,
  DateTime,
  Facet,
  Bytes,
  IpAddr,
  Bool,
  PreTokStr,
  Array,
  Object,
  JSONObject,
};

[[nodiscard]] std::string_view stored_value_type_name(StoredValueType type);

class DeserializeError : public std::runtime_error {
 public:
  enum class Kind { UnsupportedType, TypeMismatch, CorruptedValue, Custom };
  [[nodiscard]] static DeserializeError unsupported_type(StoredValueType type);
  [[nodiscard]] static DeserializeError type_mismatch(StoredValueType expected, StoredValueType actual);
  // "The value could not be read: <message>"; keeps the I/O error's kind.
  [[nodiscard]] static DeserializeError corrupted(const kerrix_common::IoError& error);
  [[nodiscard]] static DeserializeError custom(std::string text);

  [[nodiscard]] Kind kind() const { return kind_; }
  // For CorruptedValue: the I/O error's kind.
  [[nodiscard]] kerrix_common::IoErrorKind io_kind() const { return io_kind_; }

 private:
  DeserializeError(Kind kind, const std::string& message, kerrix_common::IoErrorKind io_kind)
      : std::runtime_error(message), kind_(kind), io_kind_(io_kind) {}
  Kind kind_;
  kerrix_common::IoErrorKind io_kind_;
};

// Deepest nesting of arrays and objects the reader accepts.
inline constexpr int kMaxStoredNesting = 128;

// Appends the stored form of the stored fields of `document`. A top-level pre-tokenized
// value is stored as its text.
void serialize_document(const OwnedDocument& document, const Schema& schema, std::vector<uint8_t>& out);
// Appends one value: code and payload.
void serialize_value(const OwnedValue& value, std::vector<uint8_t>& out);

// Reads a stored form; bytes after the last value are ignored. Throws DeserializeError.
[[nodiscard]] OwnedDocument deserialize_document(std::span<const uint8_t> bytes);
// Reads one type code (two for extended codes) from the front of `reader`.
[[nodiscard]] StoredValueType read_value_type(std::span<const uint8_t>& reader);
// Reads the payload of a value of `type` from the front of `reader`.
[[nodiscard]] OwnedValue deserialize_value(std::span<const uint8_t>& reader, StoredValueType type);

}  // namespace kerrix
