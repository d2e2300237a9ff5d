// The identifier of a segment: a random UUID of version 4 whose 32 lower-case hexadecimal
// digits name every file of the segment.
//
//   SegmentId id = SegmentId::generate_random();
//   id.uuid_string();        // "8f1c0d9e2a7b4c3d9e8f7a6b5c4d3e2f" (file names)
//   id.hyphenated_string();  // "8f1c0d9e-2a7b-4c3d-9e8f-7a6b5c4d3e2f" (meta.json)
//   id.debug_string();       // "Seg(\"8f1c0d9e\")"
//
// An immutable value; equal, ordered and hashed by its 16 bytes.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kerrix {

// The operation stamp of an index writer: every add, delete and commit takes the next one.
using Opstamp = uint64_t;

class SegmentId {
 public:
  using Bytes = std::array<uint8_t, 16>;

  // 16 bytes from the operating system's entropy source with the version (4) and variant
  // (RFC 4122) bits set. Stops the process when no random bytes can be had.
  [[nodiscard]] static SegmentId generate_random();
  [[nodiscard]] static SegmentId from_bytes(const Bytes& bytes) { return SegmentId(bytes); }
  // The hyphenated 36-character form or the 32 plain digits, either letter case. Other
  // text throws SchemaError (InvalidJson) "UUID parsing failed: <reason>".
  [[nodiscard]] static SegmentId from_uuid_string(std::string_view text);

  [[nodiscard]] const Bytes& bytes() const { return bytes_; }
  // The file-name form: 32 lower-case hexadecimal digits.
  [[nodiscard]] std::string uuid_string() const;
  // The meta form: the digits grouped 8-4-4-4-12 with hyphens.
  [[nodiscard]] std::string hyphenated_string() const;
  // The first 8 digits of the file-name form.
  [[nodiscard]] std::string short_uuid_string() const;
  // "Seg(\"" + short form + "\")".
  [[nodiscard]] std::string debug_string() const;

  auto operator<=>(const SegmentId&) const = default;

 private:
  explicit SegmentId(const Bytes& bytes) : bytes_(bytes) {}
  Bytes bytes_{};
};

// "[Seg(\"..\"), Seg(\"..\")]".
[[nodiscard]] std::string debug_string(const std::vector<SegmentId>& ids);

}  // namespace kerrix

template <>
struct std::hash<kerrix::SegmentId> {
  size_t operator()(const kerrix::SegmentId& id) const noexcept {
    return std::hash<std::string_view>{}(
        std::string_view(reinterpret_cast<const char*>(id.bytes().data()), id.bytes().size()));
  }
};
