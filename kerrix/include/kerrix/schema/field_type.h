// The kinds of schema fields and their option records. A `FieldType` is one of ten kinds,
// each carrying its own option record; `FieldEntry` is a named field of a schema.
//
//   FieldEntry entry{"path", FieldType::text(TextOptions{.indexing = TextFieldIndexing{
//       .record = IndexRecordOption::Basic, .tokenizer = "raw"}, .stored = true})};
//   entry.is_indexed();   // true
//
// Plain values: copied freely, compared with ==.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kerrix {

// What the postings of a field keep, ordered from least to most.
enum class IndexRecordOption : uint8_t { Basic, WithFreqs, WithFreqsAndPositions };

// "basic", "freq", "position".
[[nodiscard]] std::string_view record_option_name(IndexRecordOption option);

enum class DateTimePrecision : uint8_t { Seconds, Milliseconds, Microseconds, Nanoseconds };

// "seconds", "milliseconds", "microseconds", "nanoseconds".
[[nodiscard]] std::string_view precision_name(DateTimePrecision precision);

struct TextFieldIndexing {
  IndexRecordOption record = IndexRecordOption::Basic;
  bool fieldnorms = true;
  std::string tokenizer = "default";
  bool operator==(const TextFieldIndexing&) const = default;
};

// The fast value of text and JSON fields: a flag, or a column whose values first pass
// through the named analyzer.
struct FastFieldTextOptions {
  bool enabled = false;
  std::optional<std::string> with_tokenizer;  // set only for the tokenizer form (then enabled)

  [[nodiscard]] static FastFieldTextOptions flag(bool on) { return {on, std::nullopt}; }
  [[nodiscard]] static FastFieldTextOptions tokenized(std::string tokenizer) { return {true, std::move(tokenizer)}; }
  bool operator==(const FastFieldTextOptions&) const = default;
};

struct TextOptions {
  std::optional<TextFieldIndexing> indexing;
  bool stored = false;
  FastFieldTextOptions fast;
  bool coerce = false;
  bool operator==(const TextOptions&) const = default;
};

// u64, i64, f64 and bool fields.
struct NumericOptions {
  bool indexed = false;
  bool fieldnorms = false;
  bool fast = false;
  bool stored = false;
  bool coerce = false;
  bool operator==(const NumericOptions&) const = default;
};

struct DateOptions {
  bool indexed = false;
  bool fieldnorms = false;
  bool fast = false;
  bool stored = false;
  DateTimePrecision precision = DateTimePrecision::Seconds;
  bool operator==(const DateOptions&) const = default;
};

struct FacetOptions {
  bool stored = false;
  bool operator==(const FacetOptions&) const = default;
};

struct BytesOptions {
  bool indexed = false;
  bool fieldnorms = false;
  bool fast = false;
  bool stored = false;
  bool operator==(const BytesOptions&) const = default;
};

struct IpAddrOptions {
  bool fast = false;
  bool stored = false;
  bool indexed = false;
  bool fieldnorms = false;
  bool operator==(const IpAddrOptions&) const = default;
};

struct JsonObjectOptions {
  bool stored = false;
  std::optional<TextFieldIndexing> indexing;
  FastFieldTextOptions fast;
  bool expand_dots_enabled = false;
  bool operator==(const JsonObjectOptions&) const = default;
};

// The kinds in their fixed order; the position is the kind's number.
enum class FieldKind : uint8_t { Text, U64, I64, F64, Bool, Date, Facet, Bytes, JsonObject, IpAddr };
inline constexpr int kFieldKindCount = 10;

// "text", "u64", "i64", "f64", "bool", "date", "facet", "bytes", "json_object", "ip_addr".
[[nodiscard]] std::string_view field_kind_name(FieldKind kind);

enum class Type : uint8_t;  // term value type, term.h

class FieldType {
 public:
  using Options = std::variant<TextOptions, NumericOptions, DateOptions, FacetOptions, BytesOptions, JsonObjectOptions,
                               IpAddrOptions>;

  [[nodiscard]] static FieldType text(TextOptions options) { return {FieldKind::Text, std::move(options)}; }
  [[nodiscard]] static FieldType u64(NumericOptions options) { return {FieldKind::U64, options}; }
  [[nodiscard]] static FieldType i64(NumericOptions options) { return {FieldKind::I64, options}; }
  [[nodiscard]] static FieldType f64(NumericOptions options) { return {FieldKind::F64, options}; }
  [[nodiscard]] static FieldType boolean(NumericOptions options) { return {FieldKind::Bool, options}; }
  [[nodiscard]] static FieldType date(DateOptions options) { return {FieldKind::Date, options}; }
  [[nodiscard]] static FieldType facet(FacetOptions options) { return {FieldKind::Facet, options}; }
  [[nodiscard]] static FieldType bytes(BytesOptions options) { return {FieldKind::Bytes, options}; }
  [[nodiscard]] static FieldType json_object(JsonObjectOptions options) {
    return {FieldKind::JsonObject, std::move(options)};
  }
  [[nodiscard]] static FieldType ip_addr(IpAddrOptions options) { return {FieldKind::IpAddr, options}; }

  [[nodiscard]] FieldKind kind() const { return kind_; }
  [[nodiscard]] const Options& options() const { return options_; }
  // The option record of the kind; the caller names the record that belongs to kind().
  template <typename Record>
  [[nodiscard]] const Record& as() const {
    return std::get<Record>(options_);
  }

  // The term value type of the kind (the type at the same position).
  [[nodiscard]] Type value_type() const;
  [[nodiscard]] bool is_indexed() const;
  // None when the field is not indexed.
  [[nodiscard]] std::optional<IndexRecordOption> index_record_option() const;
  [[nodiscard]] bool has_fieldnorms() const;
  [[nodiscard]] bool is_stored() const;
  [[nodiscard]] bool is_fast() const;
  [[nodiscard]] std::optional<std::string> fast_field_tokenizer() const;

  bool operator==(const FieldType&) const = default;

 private:
  FieldType(FieldKind kind, Options options) : kind_(kind), options_(std::move(options)) {}
  FieldKind kind_;
  Options options_;
};

struct FieldEntry {
  std::string name;
  FieldType field_type;

  [[nodiscard]] bool is_indexed() const { return field_type.is_indexed(); }
  [[nodiscard]] bool has_fieldnorms() const { return field_type.has_fieldnorms(); }
  [[nodiscard]] bool is_stored() const { return field_type.is_stored(); }
  [[nodiscard]] bool is_fast() const { return field_type.is_fast(); }
  bool operator==(const FieldEntry&) const = default;
};

// A field's number in its schema (its position); the first four bytes of every term.
struct Field {
  uint32_t id = 0;
  auto operator<=>(const Field&) const = default;
};

}  // namespace kerrix
