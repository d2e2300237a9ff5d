/*
 * Builds and reads the byte form of search terms: a field id in four big-endian bytes, one type
 * code byte, then the value. Term does the writing, and each from_field function fills the header
 * through with_header and then appends its value. TermValue reads from the type code onward, and
 * its as_ functions return nullopt when the code or the length does not fit. Numbers, booleans and
 * dates all travel as eight big-endian bytes, so reader and writer must keep applying inverse
 * mappings.
 */
#include "kerrix/schema/term.h"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <bit>
#include <cstring>

#include "kerrix_common/debug_string.h"
#include "kerrix_common/fatal.h"
#include "kerrix_common/utf8.h"

namespace kerrix {

using kerrix_common::DateTime;

// The cast works because the enumerators of Type carry these character codes as their values. A
// new type needs a case here as well as in type_name, or its terms read as having no type.
std::optional<Type> type_from_code(uint8_t code) {
  switch (code) {
    case 's':
    case 'u':
    case 'i':
    case 'f':
    case 'o':
    case 'd':
    case 'h':
    case 'b':
    case 'j':
    case 'p': return static_cast<Type>(code);
    default: return std::nullopt;
  }
}

std::string_view type_name(Type type) {
  switch (type) {
    case Type::Str: return "Str";
    case Type::U64: return "U64";
    case Type::I64: return "I64";
    case Type::F64: return "F64";
    case Type::Bool: return "Bool";
    case Type::Date: return "Date";
    case Type::Facet: return "Facet";
    case Type::Bytes: return "Bytes";
    case Type::Json: return "Json";
    case Type::IpAddr: return "IpAddr";
  }
  // Reached only when the value is none of the enumerators, for instance after a cast from an
  // unchecked byte.
  return "";
}

Ipv6Addr ipv4_mapped(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return Ipv6Addr{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, a, b, c, d};
}

std::string ip_addr_to_string(const Ipv6Addr& addr) {
  // INET6_ADDRSTRLEN includes room for the terminating zero. Zeroing the buffer makes the result
  // an empty string if inet_ntop fails.
  char text[INET6_ADDRSTRLEN] = {};
  inet_ntop(AF_INET6, addr.data(), text, sizeof text);
  return text;
}

// Maps doubles to integers that sort in the same order. Non-negative values get the sign bit set,
// which puts them above all negatives; negatives are inverted, because their raw bits grow with
// magnitude. So 1.0 (0x3FF0000000000000) becomes 0xBFF0000000000000, and -1.0 (0xBFF0000000000000)
// becomes 0x400FFFFFFFFFFFFF. The two zeros stay distinct, with -0.0 directly below 0.0.
uint64_t f64_to_u64(double v) {
  auto bits = std::bit_cast<uint64_t>(v);
  constexpr uint64_t kSign = uint64_t{1} << 63;
  return (bits & kSign) != 0 ? ~bits : bits | kSign;
}

double u64_to_f64(uint64_t v) {
  constexpr uint64_t kSign = uint64_t{1} << 63;
  // A set top bit marks a value that was non-negative before the mapping, the reverse of the test
  // in f64_to_u64.
  return std::bit_cast<double>((v & kSign) != 0 ? v & ~kSign : ~v);
}

DateTime truncate_to_seconds(DateTime date) {
  constexpr int64_t kNanosPerSecond = 1'000'000'000;
  // Integer division rounds toward zero, so 1.5 s becomes 1 s and -1.5 s becomes -1 s.
  return DateTime::from_timestamp_nanos(date.into_timestamp_nanos() / kNanosPerSecond * kNanosPerSecond);
}

namespace {

uint64_t read_u64_be(std::string_view bytes) {
  uint64_t value = 0;
  // The cast to uint8_t stops a signed char of 0x80 or above from being sign-extended over the
  // bytes already gathered.
  for (char c : bytes.substr(0, 8)) value = (value << 8) | static_cast<uint8_t>(c);
  return value;
}

}  // namespace

std::optional<Type> TermValue::type() const {
  if (bytes_.empty()) return std::nullopt;
  return type_from_code(static_cast<uint8_t>(bytes_[0]));
}

// Shared check of the eight-byte types: nine bytes are the type code plus the value. An empty term
// has no type, which compares unequal to expected, so it also ends here.
std::optional<uint64_t> TermValue::fixed_u64(Type expected) const {
  if (type() != expected || bytes_.size() != 9) return std::nullopt;
  return read_u64_be(bytes_.substr(1));
}

std::optional<uint64_t> TermValue::as_u64() const {
  return fixed_u64(Type::U64);
}

std::optional<int64_t> TermValue::as_i64() const {
  auto v = fixed_u64(Type::I64);
  if (!v) return std::nullopt;
  return u64_to_i64(*v);
}

std::optional<double> TermValue::as_f64() const {
  auto v = fixed_u64(Type::F64);
  if (!v) return std::nullopt;
  return u64_to_f64(*v);
}

std::optional<bool> TermValue::as_bool() const {
  auto v = fixed_u64(Type::Bool);
  if (!v) return std::nullopt;
  return *v != 0;
}

std::optional<DateTime> TermValue::as_date() const {
  auto v = fixed_u64(Type::Date);
  if (!v) return std::nullopt;
  return DateTime::from_timestamp_nanos(u64_to_i64(*v));
}

// Checks UTF-8 on reading, since from_field_type_and_bytes stores whatever bytes it is given. The
// view refers to the term's own bytes and must not outlive them.
std::optional<std::string_view> TermValue::as_str() const {
  if (type() != Type::Str || !kerrix_common::is_valid_utf8(value_bytes())) return std::nullopt;
  return value_bytes();
}

std::optional<Facet> TermValue::as_facet() const {
  if (type() != Type::Facet || !kerrix_common::is_valid_utf8(value_bytes())) return std::nullopt;
  return Facet::from_encoded(std::string(value_bytes()));
}

std::optional<std::string_view> TermValue::as_bytes() const {
  if (type() != Type::Bytes) return std::nullopt;
  return value_bytes();
}

std::optional<Ipv6Addr> TermValue::as_ip_addr() const {
  if (type() != Type::IpAddr || bytes_.size() != 17) return std::nullopt;
  Ipv6Addr addr;
  std::memcpy(addr.data(), bytes_.data() + 1, 16);
  return addr;
}

// Splits the value at its first zero byte into the JSON path and a nested value that starts with
// its own type code. This relies on the path holding no zero byte, which append_json_path ensures.
// Without a zero byte the result is nullopt.
std::optional<std::pair<std::string_view, TermValue>> TermValue::as_json() const {
  if (type() != Type::Json) return std::nullopt;
  std::string_view value = value_bytes();
  size_t end = value.find('\0');
  if (end == std::string_view::npos) return std::nullopt;
  return std::pair{value.substr(0, end), TermValue(value.substr(end + 1))};
}

// An unknown type gives an empty string. A known type whose value does not decode gives just the
// prefix, such as "type=U64, ". JSON values recurse into the nested value.
std::string TermValue::debug_string() const {
  auto t = type();
  if (!t) return "";
  std::string out = "type=" + std::string(type_name(*t)) + ", ";
  switch (*t) {
    case Type::Str:
      if (auto s = as_str()) out += kerrix_common::quoted(*s);
      break;
    case Type::U64:
      if (auto v = as_u64()) out += fmt::format("{}", *v);
      break;
    case Type::I64:
      if (auto v = as_i64()) out += fmt::format("{}", *v);
      break;
    case Type::F64:
      if (auto v = as_f64()) out += fmt::format("{}", *v);
      break;
    case Type::Bool:
      if (auto v = as_bool()) out += *v ? "true" : "false";
      break;
    case Type::Date:
      if (auto v = as_date()) out += v->debug_string();
      break;
    case Type::Facet:
      if (auto v = as_facet()) out += v->debug_string();
      break;
    case Type::Bytes: {
      out += "[";
      std::string_view bytes = value_bytes();
      for (size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) out += ", ";
        out += fmt::format("{}", static_cast<uint8_t>(bytes[i]));
      }
      out += "]";
      break;
    }
    case Type::Json:
      if (auto json = as_json()) {
        std::string path(json->first);
        for (char& c : path) {
          // Path segments are separated by the byte 0x01, shown here as a dot.
          if (c == '\x01') c = '.';
        }
        out += "path=" + path + ", " + json->second.debug_string();
      }
      break;
    case Type::IpAddr:
      if (auto v = as_ip_addr()) out += ip_addr_to_string(*v);
      break;
  }
  return out;
}

Term Term::with_capacity(size_t value_len) {
  std::string bytes;
  bytes.reserve(kHeaderLen + value_len);
  // The header exists from the start as zeros, so values can be appended behind it. Zero is no
  // valid type code, so value_type is fatal until set_field_and_type has run.
  bytes.assign(kHeaderLen, '\0');
  return Term(std::move(bytes));
}

Term Term::with_header(Field field, Type type, size_t value_len) {
  Term term = with_capacity(value_len);
  term.set_field_and_type(field, type);
  return term;
}

// Allowed only while the term is just its header, so that a value already appended cannot be
// relabelled. Field id 258 is written as 00 00 01 02.
void Term::set_field_and_type(Field field, Type type) {
  if (bytes_.size() != kHeaderLen) kerrix_common::fatal("assertion failed: self.is_empty()");
  for (int i = 0; i < 4; ++i) bytes_[i] = static_cast<char>(field.id >> (24 - 8 * i));
  bytes_[4] = static_cast<char>(type);
}

void Term::append_u64_be(uint64_t value) {
  for (int shift = 56; shift >= 0; shift -= 8) bytes_.push_back(static_cast<char>(value >> shift));
}

Term Term::from_field_u64(Field field, uint64_t value) {
  Term term = with_header(field, Type::U64, 8);
  term.append_u64_be(value);
  return term;
}

Term Term::from_field_i64(Field field, int64_t value) {
  Term term = with_header(field, Type::I64, 8);
  term.append_u64_be(i64_to_u64(value));
  return term;
}

Term Term::from_field_f64(Field field, double value) {
  Term term = with_header(field, Type::F64, 8);
  term.append_u64_be(f64_to_u64(value));
  return term;
}

Term Term::from_field_bool(Field field, bool value) {
  Term term = with_header(field, Type::Bool, 8);
  // A boolean takes the full eight bytes because as_bool reads it through fixed_u64.
  term.append_u64_be(value ? 1 : 0);
  return term;
}

Term Term::from_field_date(Field field, DateTime value) {
  Term term = with_header(field, Type::Date, 8);
  // Date terms hold whole seconds, so a date being looked up matches an indexed one that differs
  // only in the fraction.
  term.append_u64_be(i64_to_u64(truncate_to_seconds(value).into_timestamp_nanos()));
  return term;
}

Term Term::from_field_ip_addr(Field field, const Ipv6Addr& value) {
  Term term = with_header(field, Type::IpAddr, 16);
  term.bytes_.append(reinterpret_cast<const char*>(value.data()), value.size());
  return term;
}

Term Term::from_field_text(Field field, std::string_view text) {
  return from_field_type_and_bytes(field, Type::Str, text);
}

// The bytes are taken as they are. The caller must pass the encoding the type expects, or the
// matching as_ function returns nullopt.
Term Term::from_field_type_and_bytes(Field field, Type type, std::string_view bytes) {
  Term term = with_header(field, type, bytes.size());
  term.bytes_.append(bytes);
  return term;
}

Field Term::field() const {
  uint32_t id = 0;
  for (int i = 0; i < 4; ++i) id = (id << 8) | static_cast<uint8_t>(bytes_[i]);
  return Field{id};
}

Type Term::value_type() const {
  auto type = type_from_code(static_cast<uint8_t>(bytes_[4]));
  if (!type) kerrix_common::fatal("The term has an invalid type code");
  return *type;
}

// Replaces zero bytes with the character '0', because a zero byte ends the path in as_json. The
// returned view points into bytes_, so the next append may invalidate it.
std::string_view Term::append_json_path(std::string_view path) {
  size_t start = bytes_.size();
  for (char c : path) bytes_.push_back(c == '\0' ? '0' : c);
  return std::string_view(bytes_).substr(start);
}

std::string Term::debug_string() const {
  return fmt::format("Term(field={}, {})", field().id, typed_value().debug_string());
}

}  // namespace kerrix
