/*
 * Encodes and decodes the integers and keys of table blocks, and supplies the error for corrupt
 * bytes. The append functions add to a byte vector; the read functions take a span by reference
 * and move it past what they consumed, so successive reads can share one span. A key is stored as
 * the number of bytes kept from the previous key plus its new suffix.
 */
#include "kerrix_sstable/block_format.h"

namespace kerrix_sstable {

namespace {
// As a short header 0x01 would mean keep 1 and add 0, a pair that strictly increasing keys do not
// produce, so the value is free to mark the long form.
constexpr uint8_t kEscapedHeader = 0x01;
}  // namespace

kerrix_common::IoError corruption_error() {
  return {kerrix_common::IoErrorKind::InvalidData, "SSTable corruption"};
}

// Low seven bits go first, and a set high bit means another byte follows: 300 becomes 0xAC 0x02.
void append_leb128(uint64_t value, std::vector<uint8_t>& out) {
  while (value >= 0x80) {
    out.push_back(static_cast<uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<uint8_t>(value));
}

uint64_t read_leb128(std::span<const uint8_t>& in) {
  uint64_t value = 0;
  for (size_t i = 0; i < in.size(); ++i) {
    const uint64_t group = in[i] & 0x7F;
    const unsigned shift = 7 * static_cast<unsigned>(i);
    // The tenth byte holds the top bit only.
    if (shift >= 64 || (shift == 63 && group > 1)) throw corruption_error();
    value |= group << shift;
    if ((in[i] & 0x80) == 0) {
      in = in.subspan(i + 1);
      return value;
    }
  }
  throw corruption_error();
}

void append_key(uint64_t keep, std::string_view suffix, std::vector<uint8_t>& out) {
  const uint64_t add = suffix.size();
  if (keep < 16 && add < 16) {
    // Keep 3 and add 2 give the single byte 0x23.
    out.push_back(static_cast<uint8_t>(keep | (add << 4)));
  } else {
    out.push_back(kEscapedHeader);
    append_leb128(keep, out);
    append_leb128(add, out);
  }
  out.insert(out.end(), suffix.begin(), suffix.end());
}

// On entry `key` must hold the previous key of the block, or be empty for the first one, since its
// first `keep` bytes are reused in place.
void read_key(std::span<const uint8_t>& in, std::string& key) {
  if (in.empty()) throw corruption_error();
  const uint8_t header = in[0];
  in = in.subspan(1);
  uint64_t keep = header & 0x0F;
  uint64_t add = header >> 4;
  if (header == kEscapedHeader) {
    keep = read_leb128(in);
    add = read_leb128(in);
  }
  if (keep > key.size() || add > in.size()) throw corruption_error();
  key.resize(keep);
  key.append(reinterpret_cast<const char*>(in.data()), add);
  in = in.subspan(add);
}

}  // namespace kerrix_sstable
