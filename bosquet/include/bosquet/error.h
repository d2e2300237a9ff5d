// The one error type of the bosquet index. Every failure of the package is thrown as a
// `bosquet::Error`; its `kind()` tells the cases apart and `what()` gives the text shown to
// people.
//
//   try { reader = Reader::open(txn, 0, db); }
//   catch (const bosquet::Error& e) { if (e.kind() == bosquet::ErrorKind::NeedBuild) ... }
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace bosquet {

enum class NodeMode : std::uint8_t;

enum class ErrorKind {
  Lmdb,                 // an LMDB failure, or stored bytes that do not decode
  Io,                   // a temporary file could not be created, written or mapped
  InvalidVecDimension,  // a vector of the wrong length
  DatabaseFull,         // no tree-node id is left
  UnmatchingDistance,   // the index was built with another distance
  MissingMetadata,      // the index was never built
  NeedBuild,            // items changed since the last build
  MissingKey,           // a node the trees refer to is not stored
};

class Error : public std::runtime_error {
 public:
  Error(ErrorKind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}

  [[nodiscard]] ErrorKind kind() const { return kind_; }
  // For `Lmdb` errors: LMDB's return code, or 0 when stored bytes failed to decode.
  [[nodiscard]] int lmdb_code() const { return lmdb_code_; }

  // LMDB's own text for the return code `rc`.
  static Error lmdb(int rc);
  // Stored bytes that cannot be decoded; `message` says what is wrong.
  static Error decoding(const std::string& message);
  static Error io(const std::string& message);
  static Error invalid_vec_dimension(std::size_t expected, std::size_t received);
  static Error database_full();
  static Error unmatching_distance(std::string_view expected, std::string_view received);
  static Error missing_metadata(std::uint16_t index);
  static Error need_build(std::uint16_t index);
  static Error missing_key(std::uint16_t index, NodeMode mode, std::uint32_t item);

 private:
  ErrorKind kind_;
  int lmdb_code_ = 0;
};

}  // namespace bosquet
