/*
 * Checks the two encodings that blocks are built from: LEB128 numbers and prefix-compressed keys.
 * The accepting tests compare the encoder's output with written-out bytes, then decode those bytes
 * and check where the input span stops. The refusing tests feed the decoders short or impossible
 * input and expect an IoError.
 */
#include "kerrix_sstable/block_format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kerrix_sstable {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(Leb128, KnownForms) {
  const struct {
    uint64_t value;
    // Seven bits per byte, lowest group first, top bit set on all but the last: 300 is 2 * 128 +
    // 44, so 0x80 | 44 = 0xAC, then 0x02.
    Bytes bytes;
  } cases[] = {
      {0, {0x00}},
      {1, {0x01}},
      {127, {0x7F}},
      {128, {0x80, 0x01}},
      {300, {0xAC, 0x02}},
      {UINT64_MAX, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
  };
  for (const auto& c : cases) {
    Bytes out;
    append_leb128(c.value, out);
    EXPECT_EQ(out, c.bytes) << c.value;
    Bytes in_bytes = c.bytes;
    // The extra byte must be left over, which shows that the reader stops exactly at the number's
    // end.
    in_bytes.push_back(0x55);
    std::span<const uint8_t> in(in_bytes);
    EXPECT_EQ(read_leb128(in), c.value);
    EXPECT_EQ(in.size(), 1u);
  }
}

TEST(Leb128, RefusesTruncatedAndOverlongNumbers) {
  // The tenth byte has room for bit 63 alone, so 0x02 there overflows; an eleventh byte is refused
  // even though the value would be zero.
  const Bytes cases[] = {
      {},
      {0x80},
      {0xFF, 0xFF},
      {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02},        // 65 bits
      {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00},  // 11 bytes
  };
  for (const Bytes& bytes : cases) {
    std::span<const uint8_t> in(bytes);
    try {
      (void)read_leb128(in);
      ADD_FAILURE() << "read " << bytes.size() << " bytes";
    } catch (const kerrix_common::IoError& error) {
      EXPECT_EQ(error.kind(), kerrix_common::IoErrorKind::InvalidData);
      EXPECT_EQ(error.message(), "SSTable corruption");
    }
  }
}

TEST(KeyHeader, OneByteOrEscaped) {
  // Low nibble is the kept length, high nibble the suffix length: keep 3 with "ab" gives 0x23. If
  // either exceeds 15, 0x01 comes first and both follow as LEB128.
  const struct {
    uint64_t keep;
    std::string suffix;
    Bytes header;
  } cases[] = {
      {0, "", {0x00}},
      {15, std::string(15, 'x'), {0xFF}},
      {3, "ab", {0x23}},
      {16, "a", {0x01, 0x10, 0x01}},
      {0, std::string(16, 'y'), {0x01, 0x00, 0x10}},
      {200, std::string(300, 'z'), {0x01, 0xC8, 0x01, 0xAC, 0x02}},
  };
  for (const auto& c : cases) {
    Bytes out;
    append_key(c.keep, c.suffix, out);
    ASSERT_EQ(out.size(), c.header.size() + c.suffix.size());
    EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<ptrdiff_t>(c.header.size())), c.header);
    std::string key(c.keep, 'k');
    // read_key rebuilds the key in place from the previous one, so whatever lies past `keep` has
    // to be cut before the suffix is added.
    key += "tail-to-drop";
    std::span<const uint8_t> in(out);
    read_key(in, key);
    EXPECT_EQ(key, std::string(c.keep, 'k') + c.suffix);
    EXPECT_TRUE(in.empty());
  }
}

TEST(KeyHeader, RefusesKeysThatDoNotDecode) {
  const struct {
    const char* name;
    size_t previous_len;
    Bytes bytes;
  } cases[] = {
      {"nothing", 0, {}},
      {"keep beyond the previous key", 2, {0x13, 'a'}},
      {"suffix cut short", 0, {0x30, 'a', 'b'}},
      {"escaped header cut short", 0, {0x01, 0x00}},
      {"escaped suffix beyond the bytes", 0, {0x01, 0x00, 0x7F, 'a'}},
  };
  for (const auto& c : cases) {
    std::string key(c.previous_len, 'p');
    std::span<const uint8_t> in(c.bytes);
    EXPECT_THROW(read_key(in, key), kerrix_common::IoError) << c.name;
  }
}

}  // namespace
}  // namespace kerrix_sstable
