/*
 * Creates, parses and prints 16-byte segment ids in UUID form. Random ids get their bytes from the
 * kernel. The printed forms derive from the 32 lowercase hex digits of uuid_string(), and parsing
 * either the plain or the hyphenated form gives back the same id, whereas the short form keeps
 * only 8 digits and cannot be parsed.
 */
#include "kerrix/index/segment_id.h"

#include <fmt/format.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "kerrix/schema/schema_json.h"
#include "kerrix_common/fatal.h"

namespace kerrix {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

SegmentId SegmentId::generate_random() {
  Bytes bytes{};
  size_t filled = 0;
  // getrandom() may deliver fewer bytes than asked for or be interrupted by a signal, so the loop
  // goes on from what is filled, and only other errors are fatal.
  while (filled < bytes.size()) {
    const ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      kerrix_common::fatal(std::string("could not retrieve random bytes for uuid: ") + std::strerror(errno));
    }
    filled += static_cast<size_t>(n);
  }
  // Sets the version to 4 and the variant bits to binary 10, as a random UUID requires: 0xAB in
  // byte 6 becomes 0x4B, and 0xFF in byte 8 becomes 0xBF.
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
  return SegmentId(bytes);
}

SegmentId SegmentId::from_uuid_string(std::string_view text) {
  // The code below relies on this call not returning: after a wrong length, digits would still be
  // empty when the loop indexes it.
  auto fail = [](const std::string& reason) { json_record::fail("UUID parsing failed: " + reason); };
  std::string digits;
  if (text.size() == 36) {
    for (size_t i = 0; i < text.size(); ++i) {
      const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
      // One comparison catches both a missing hyphen and one in the wrong place.
      if (hyphen_place != (text[i] == '-')) {
        fail(fmt::format("invalid group length or character at position {}", i + 1));
      }
      if (!hyphen_place) digits.push_back(text[i]);
    }
  } else if (text.size() == 32) {
    digits = std::string(text);
  } else {
    fail(fmt::format("invalid length: expected length 32 or 36, found {}", text.size()));
  }
  Bytes bytes{};
  for (size_t i = 0; i < bytes.size(); ++i) {
    const int hi = hex_digit(digits[2 * i]);
    const int lo = hex_digit(digits[2 * i + 1]);
    if (hi < 0 || lo < 0) {
      fail("invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-]");
    }
    bytes[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return SegmentId(bytes);
}

std::string SegmentId::uuid_string() const {
  std::string out;
  out.reserve(32);
  for (const uint8_t byte : bytes_) out += fmt::format("{:02x}", byte);
  return out;
}

std::string SegmentId::hyphenated_string() const {
  const std::string digits = uuid_string();
  return fmt::format("{}-{}-{}-{}-{}", digits.substr(0, 8), digits.substr(8, 4), digits.substr(12, 4),
                     digits.substr(16, 4), digits.substr(20));
}

std::string SegmentId::short_uuid_string() const {
  return uuid_string().substr(0, 8);
}

std::string SegmentId::debug_string() const {
  return "Seg(\"" + short_uuid_string() + "\")";
}

std::string debug_string(const std::vector<SegmentId>& ids) {
  std::string text = "[";
  for (size_t i = 0; i < ids.size(); ++i) text += (i == 0 ? "" : ", ") + ids[i].debug_string();
  return text + "]";
}

}  // namespace kerrix
