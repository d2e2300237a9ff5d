/*
 * Builds the error values that the rest of the library throws. Each factory pairs a kind with a
 * finished message and returns the error, leaving the throw to its caller. Besides kind and
 * message, an error made from an LMDB result code also keeps that code.
 */
#include "bosquet/error.h"

#include <fmt/format.h>
#include <lmdb.h>

#include "bosquet/key.h"

namespace bosquet {

Error Error::lmdb(int rc) {
  Error error(ErrorKind::Lmdb, mdb_strerror(rc));
  error.lmdb_code_ = rc;
  return error;
}

// Shares the Lmdb kind with errors from LMDB itself but leaves lmdb_code_ unset, so the kind alone
// does not prove that a result code is there.
Error Error::decoding(const std::string& message) {
  return Error(ErrorKind::Lmdb, message);
}

Error Error::io(const std::string& message) {
  return Error(ErrorKind::Io, message);
}

// Both arguments have the same type and the message names them in reverse order, so a swapped call
// compiles and only the text shows it.
Error Error::invalid_vec_dimension(std::size_t expected, std::size_t received) {
  return Error(ErrorKind::InvalidVecDimension,
               fmt::format("Invalid vector dimensions. Got {} but expected {}", received, expected));
}

Error Error::database_full() {
  return Error(ErrorKind::DatabaseFull, "Database full. Bosquet cannot generate enough internal IDs for your items");
}

Error Error::unmatching_distance(std::string_view expected, std::string_view received) {
  return Error(ErrorKind::UnmatchingDistance,
               fmt::format("Invalid distance provided. Got {} but expected {}", received, expected));
}

Error Error::missing_metadata(std::uint16_t index) {
  return Error(
      ErrorKind::MissingMetadata,
      fmt::format("Metadata are missing on index {}, You must build your database before attempting to read it",
                  index));
}

Error Error::need_build(std::uint16_t index) {
  return Error(ErrorKind::NeedBuild, fmt::format("The trees have not been built after an update on index {}", index));
}

Error Error::missing_key(std::uint16_t index, NodeMode mode, std::uint32_t item) {
  return Error(ErrorKind::MissingKey,
               fmt::format("Internal error: {}({}) is missing in index `{}`", mode_name(mode), item, index));
}

}  // namespace bosquet
