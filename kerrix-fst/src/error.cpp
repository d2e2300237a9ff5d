/*
 * Builds the library's errors: each factory here pairs a kind, which callers can test, with a
 * finished message. Keys come from users and may hold any bytes, so they pass through one
 * formatter before they enter a message. The fixed texts keep their own line breaks, and the tests
 * compare several of them exactly.
 */
#include "kerrix_fst/error.h"

#include <fmt/format.h>

#include "kerrix_common/utf8.h"

namespace kerrix_fst {

// Shows valid UTF-8 as it stands and anything else as decimal byte values: FF 00 becomes "[255,
// 0]". The cast to uint8_t makes fmt print numbers from 0 to 255 instead of characters.
std::string format_key(std::string_view key) {
  if (kerrix_common::is_valid_utf8(key)) return std::string(key);
  std::string out = "[";
  for (size_t i = 0; i < key.size(); ++i) out += fmt::format("{}{}", i == 0 ? "" : ", ", static_cast<uint8_t>(key[i]));
  return out + "]";
}

FstError FstError::api_version(uint64_t expected, uint64_t got) {
  return {Kind::ApiVersion, fmt::format("Error opening FST: expected API version {}, got API version {}.\n"
                                        "The data is either not a transducer, or it was\n"
                                        "written by another version of the transducer library.\n"
                                        "Use a version of the library that reads it,\n"
                                        "or build the transducer again.",
                                        expected, got)};
}

FstError FstError::format() {
  return {Kind::Format,
          "Error opening FST: An unknown error occurred. This usually means you're trying\nto read data that isn't "
          "actually an encoded FST."};
}

FstError FstError::duplicate_key(std::string_view got) {
  return {Kind::DuplicateKey, fmt::format("Error inserting duplicate key: {}.", format_key(got))};
}

FstError FstError::out_of_order(std::string_view previous, std::string_view got) {
  return {Kind::OutOfOrder, fmt::format("Error inserting out-of-order key: {}. (Previous key was {}.) Keys must be\n"
                                        "inserted in lexicographic order.",
                                        format_key(got), format_key(previous))};
}

FstError FstError::corrupt(std::string_view what) {
  return {Kind::Corrupt, fmt::format("Corrupted FST: {}", what)};
}

}  // namespace kerrix_fst
