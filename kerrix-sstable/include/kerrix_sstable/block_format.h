// The pieces every block of a sorted string table is made of: unsigned LEB128 numbers and
// prefix-coded keys. Format: docs/kerrix-sstable.md.
//
//   std::vector<uint8_t> body;
//   append_key(0, "get_", body);           // header 0x40, then "get_"
//   append_key(4, "name", body);           // keeps "get_", adds "name"
//   std::span<const uint8_t> in(body);
//   std::string key;
//   read_key(in, key);                     // "get_"
//   read_key(in, key);                     // "get_name"
//
// Readers take untrusted bytes: every read is bounds-checked and a malformed number or key
// throws the table's corruption error.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kerrix_common/io_error.h"

namespace kerrix_sstable {

// IoError InvalidData "SSTable corruption": bytes of a table that do not decode.
[[nodiscard]] kerrix_common::IoError corruption_error();

// Appends `value` as unsigned LEB128: 7-bit groups, lowest first, 0x80 on every byte but
// the last (1 to 10 bytes).
void append_leb128(uint64_t value, std::vector<uint8_t>& out);
// Reads one LEB128 number from the front of `in` and drops its bytes. A number that is
// truncated or does not fit 64 bits throws corruption_error().
uint64_t read_leb128(std::span<const uint8_t>& in);

// Appends a key header (keep, add) and the `suffix` (add = suffix.size()): one byte with
// keep in the low and add in the high 4 bits when both are below 16, else 0x01 and the two
// numbers as LEB128.
void append_key(uint64_t keep, std::string_view suffix, std::vector<uint8_t>& out);
// Reads one key header and suffix from the front of `in`: `key` keeps its first `keep`
// bytes and gains the suffix. A keep longer than `key`, or a header or suffix cut short,
// throws corruption_error().
void read_key(std::span<const uint8_t>& in, std::string& key);

}  // namespace kerrix_sstable
