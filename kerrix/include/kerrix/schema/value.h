// Document values and documents. `OwnedValue` is a tagged union of every value a field can
// hold; arrays and objects nest. Objects keep their members ordered by key, one per key.
//
//   OwnedDocument doc;
//   doc.add(Field{0}, OwnedValue::u64(7));
//   doc.add_text(Field{1}, "fn main() {}");
//   OwnedValue v = OwnedValue::from_json(nlohmann::json::parse(R"({"b":1,"a":"2024-01-01T00:00:00Z"})"));
//
// Plain values: copies are deep.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "kerrix/schema/facet.h"
#include "kerrix/schema/field_type.h"
#include "kerrix/schema/term.h"
#include "kerrix/tokenizer/pre_tokenized_stream.h"
#include "kerrix_common/date_time.h"

namespace kerrix {

class OwnedValue;

// Members ordered by key (byte-wise); `insert` replaces the value of a key already present.
class OwnedObject {
 public:
  using Member = std::pair<std::string, OwnedValue>;
  void insert(std::string key, OwnedValue value);
  [[nodiscard]] const std::vector<Member>& members() const { return members_; }
  // Out of line: the member type is incomplete here (clang refuses to instantiate size).
  [[nodiscard]] size_t size() const;
  [[nodiscard]] const OwnedValue* find(std::string_view key) const;
  bool operator==(const OwnedObject&) const;

 private:
  std::vector<Member> members_;
};

struct NullValue {
  bool operator==(const NullValue&) const = default;
};
struct BytesValue {
  std::string bytes;
  bool operator==(const BytesValue&) const = default;
};

// The variants in their fixed order.
enum class ValueKind : uint8_t { Null, Str, PreTokStr, U64, I64, F64, Bool, Date, Facet, Bytes, Array, Object, IpAddr };

class OwnedValue {
 public:
  using Variant =
      std::variant<NullValue, std::string, PreTokenizedString, uint64_t, int64_t, double, bool, kerrix_common::DateTime,
                   Facet, BytesValue, std::vector<OwnedValue>, OwnedObject, Ipv6Addr>;

  OwnedValue() = default;  // Null
  [[nodiscard]] static OwnedValue null() { return {}; }
  [[nodiscard]] static OwnedValue str(std::string text) { return OwnedValue(std::move(text)); }
  [[nodiscard]] static OwnedValue pre_tokenized(PreTokenizedString text) { return OwnedValue(std::move(text)); }
  [[nodiscard]] static OwnedValue u64(uint64_t v) { return OwnedValue(v); }
  [[nodiscard]] static OwnedValue i64(int64_t v) { return OwnedValue(v); }
  [[nodiscard]] static OwnedValue f64(double v) { return OwnedValue(v); }
  [[nodiscard]] static OwnedValue boolean(bool v) { return OwnedValue(v); }
  [[nodiscard]] static OwnedValue date(kerrix_common::DateTime v) { return OwnedValue(v); }
  [[nodiscard]] static OwnedValue facet(Facet v) { return OwnedValue(std::move(v)); }
  [[nodiscard]] static OwnedValue bytes(std::string v) { return OwnedValue(BytesValue{std::move(v)}); }
  [[nodiscard]] static OwnedValue array(std::vector<OwnedValue> v) { return OwnedValue(std::move(v)); }
  [[nodiscard]] static OwnedValue object(OwnedObject v) { return OwnedValue(std::move(v)); }
  [[nodiscard]] static OwnedValue ip_addr(const Ipv6Addr& v) { return OwnedValue(v); }

  // null → Null, bools → Bool, integers that fit i64 → I64, larger ones → U64, other
  // numbers → F64, strings starting with a digit that read as RFC 3339 date-times → Date
  // (in UTC), other strings → Str, arrays → Array, objects → Object (the last of a repeated key wins).
  [[nodiscard]] static OwnedValue from_json(const nlohmann::ordered_json& value);
  [[nodiscard]] static OwnedValue from_json(const nlohmann::json& value);

  [[nodiscard]] ValueKind kind() const { return static_cast<ValueKind>(value_.index()); }
  [[nodiscard]] const Variant& variant() const { return value_; }

  // Typed reads: the payload when the value has that kind, else none (or nullptr).
  [[nodiscard]] const std::string* as_str() const { return std::get_if<std::string>(&value_); }
  [[nodiscard]] const PreTokenizedString* as_pre_tokenized() const { return std::get_if<PreTokenizedString>(&value_); }
  [[nodiscard]] std::optional<uint64_t> as_u64() const { return get<uint64_t>(); }
  [[nodiscard]] std::optional<int64_t> as_i64() const { return get<int64_t>(); }
  [[nodiscard]] std::optional<double> as_f64() const { return get<double>(); }
  [[nodiscard]] std::optional<bool> as_bool() const { return get<bool>(); }
  [[nodiscard]] std::optional<kerrix_common::DateTime> as_date() const { return get<kerrix_common::DateTime>(); }
  [[nodiscard]] const Facet* as_facet() const { return std::get_if<Facet>(&value_); }
  [[nodiscard]] const std::string* as_bytes() const {
    const auto* b = std::get_if<BytesValue>(&value_);
    return b != nullptr ? &b->bytes : nullptr;
  }
  [[nodiscard]] const std::vector<OwnedValue>* as_array() const {
    return std::get_if<std::vector<OwnedValue>>(&value_);
  }
  [[nodiscard]] const OwnedObject* as_object() const { return std::get_if<OwnedObject>(&value_); }
  [[nodiscard]] std::optional<Ipv6Addr> as_ip_addr() const { return get<Ipv6Addr>(); }

  bool operator==(const OwnedValue&) const = default;

 private:
  template <typename T>
  explicit OwnedValue(T value) : value_(std::move(value)) {}
  template <typename T>
  [[nodiscard]] std::optional<T> get() const {
    const T* v = std::get_if<T>(&value_);
    return v != nullptr ? std::optional<T>(*v) : std::nullopt;
  }
  Variant value_;
};

// The (field, value) pairs of one document, in insertion order; a field may repeat.
class OwnedDocument {
 public:
  void add(Field field, OwnedValue value) { values_.emplace_back(field, std::move(value)); }
  void add_text(Field field, std::string_view text) { add(field, OwnedValue::str(std::string(text))); }
  [[nodiscard]] const std::vector<std::pair<Field, OwnedValue>>& field_values() const { return values_; }
  // The first value of `field`, or nullptr.
  [[nodiscard]] const OwnedValue* first(Field field) const;
  bool operator==(const OwnedDocument&) const = default;

 private:
  std::vector<std::pair<Field, OwnedValue>> values_;
};

// An RFC 3339 date-time with offset ("2024-01-01T12:00:00.5+02:00"), as an instant; none
// for other text and for instants outside the 64-bit nanosecond range.
[[nodiscard]] std::optional<kerrix_common::DateTime> parse_rfc3339(std::string_view text);

}  // namespace kerrix
