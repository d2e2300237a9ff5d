// Terms: one value of one field as a byte string whose byte order is the value order.
// Layout: field number (u32 big-endian), the value type code, then the value bytes
// (numbers big-endian with order-preserving maps; JSON terms: path, 0x00, nested code and value).
//
//   Term t = Term::from_field_u64(Field{1}, 5);   // 00 00 00 01 75 00 .. 05
//   t.value_bytes();                              // the dictionary key: the last 8 bytes
//   t.debug_string();                             // "Term(field=1, type=U64, 5)"
//
// A term owns its bytes; copies are deep.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kerrix/schema/facet.h"
#include "kerrix/schema/field_type.h"
#include "kerrix_common/date_time.h"

namespace kerrix {

// Value type of a term; the enumerator is its ASCII code byte.
enum class Type : uint8_t {
  Str = 's',
  U64 = 'u',
  I64 = 'i',
  F64 = 'f',
  Bool = 'o',
  Date = 'd',
  Facet = 'h',
  Bytes = 'b',
  Json = 'j',
  IpAddr = 'p',
};

// The type of a code byte; none for a byte that is no code.
[[nodiscard]] std::optional<Type> type_from_code(uint8_t code);
// "Str", "U64", ...
[[nodiscard]] std::string_view type_name(Type type);

// An IPv6 address, 16 octets in network order. IPv4 addresses are held IPv4-mapped.
using Ipv6Addr = std::array<uint8_t, 16>;
[[nodiscard]] Ipv6Addr ipv4_mapped(uint8_t a, uint8_t b, uint8_t c, uint8_t d);
// The standard text form ("::1", "::ffff:1.2.3.4").
[[nodiscard]] std::string ip_addr_to_string(const Ipv6Addr& addr);

// Order-preserving maps of signed and float values to u64.
[[nodiscard]] constexpr uint64_t i64_to_u64(int64_t v) {
  return static_cast<uint64_t>(v) ^ (uint64_t{1} << 63);
}
[[nodiscard]] constexpr int64_t u64_to_i64(uint64_t v) {
  return static_cast<int64_t>(v ^ (uint64_t{1} << 63));
}
[[nodiscard]] uint64_t f64_to_u64(double v);
[[nodiscard]] double u64_to_f64(uint64_t v);
// A date's nanoseconds cut toward zero to whole seconds.
[[nodiscard]] kerrix_common::DateTime truncate_to_seconds(kerrix_common::DateTime date);

// Borrowed view of a type code followed by value bytes. Each accessor gives a value only
// when the code matches and the bytes have the right form.
class TermValue {
 public:
  explicit TermValue(std::string_view code_and_value) : bytes_(code_and_value) {}

  [[nodiscard]] std::optional<Type> type() const;
  [[nodiscard]] std::string_view value_bytes() const { return bytes_.empty() ? bytes_ : bytes_.substr(1); }
  [[nodiscard]] std::optional<uint64_t> as_u64() const;
  [[nodiscard]] std::optional<int64_t> as_i64() const;
  [[nodiscard]] std::optional<double> as_f64() const;
  [[nodiscard]] std::optional<bool> as_bool() const;
  [[nodiscard]] std::optional<kerrix_common::DateTime> as_date() const;
  [[nodiscard]] std::optional<std::string_view> as_str() const;
  [[nodiscard]] std::optional<Facet> as_facet() const;
  [[nodiscard]] std::optional<std::string_view> as_bytes() const;
  [[nodiscard]] std::optional<Ipv6Addr> as_ip_addr() const;
  // The path bytes and the nested value of a JSON value; none without a 0x00.
  [[nodiscard]] std::optional<std::pair<std::string_view, TermValue>> as_json() const;

  // "type=U64, 5"; the value part stays empty when the bytes do not decode.
  [[nodiscard]] std::string debug_string() const;

 private:
  [[nodiscard]] std::optional<uint64_t> fixed_u64(Type expected) const;
  std::string_view bytes_;
};

class Term {
 public:
  static constexpr size_t kHeaderLen = 5;

  // Five zero bytes (no valid type yet) with room for `value_len` more.
  [[nodiscard]] static Term with_capacity(size_t value_len);
  [[nodiscard]] static Term from_field_u64(Field field, uint64_t value);
  [[nodiscard]] static Term from_field_i64(Field field, int64_t value);
  [[nodiscard]] static Term from_field_f64(Field field, double value);
  [[nodiscard]] static Term from_field_bool(Field field, bool value);
  [[nodiscard]] static Term from_field_date(Field field, kerrix_common::DateTime value);
  [[nodiscard]] static Term from_field_ip_addr(Field field, const Ipv6Addr& value);
  [[nodiscard]] static Term from_field_text(Field field, std::string_view text);
  [[nodiscard]] static Term from_field_type_and_bytes(Field field, Type type, std::string_view bytes);

  [[nodiscard]] Field field() const;
  // Stops the process when byte 4 is no type code (a broken invariant).
  [[nodiscard]] Type value_type() const;
  [[nodiscard]] std::string_view value_bytes() const { return std::string_view(bytes_).substr(kHeaderLen); }
  [[nodiscard]] TermValue typed_value() const { return TermValue(std::string_view(bytes_).substr(4)); }
  [[nodiscard]] const std::string& as_bytes() const { return bytes_; }
  [[nodiscard]] std::string& mutable_bytes() { return bytes_; }

  // Only while the term holds just its header.
  void set_field_and_type(Field field, Type type);
  // Cuts back to the header.
  void clear_value() { bytes_.resize(kHeaderLen); }
  void append_bytes(std::string_view bytes) { bytes_.append(bytes); }
  void append_u64_be(uint64_t value);
  // Appends path bytes with each 0x00 written as '0'; returns the appended part.
  std::string_view append_json_path(std::string_view path);

  // "Term(field=1, type=U64, 5)".
  [[nodiscard]] std::string debug_string() const;

  auto operator<=>(const Term&) const = default;

 private:
  explicit Term(std::string bytes) : bytes_(std::move(bytes)) {}
  [[nodiscard]] static Term with_header(Field field, Type type, size_t value_len);
  std::string bytes_;
};

}  // namespace kerrix
