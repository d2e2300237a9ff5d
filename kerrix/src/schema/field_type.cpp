/*
 * Answers questions about a field's type, such as whether it is indexed, stored or fast, by
 * visiting the options variant in options_. Text, JSON and facet options often need their own
 * answer, while a generic lambda reads the plain flags of the other kinds. The lookup tables are
 * indexed by a cast enum without a range check, so their entries must stay in enumerator order.
 */
#include "kerrix/schema/field_type.h"

#include <array>

#include "kerrix/schema/term.h"

namespace kerrix {

// A new enumerator needs a name at the matching position, or the lookup would run past the three
// entries.
std::string_view record_option_name(IndexRecordOption option) {
  static constexpr std::array<std::string_view, 3> kNames{"basic", "freq", "position"};
  return kNames[static_cast<size_t>(option)];
}

std::string_view precision_name(DateTimePrecision precision) {
  static constexpr std::array<std::string_view, 4> kNames{"seconds", "milliseconds", "microseconds", "nanoseconds"};
  return kNames[static_cast<size_t>(precision)];
}

// These names are written into the schema JSON and read back through kKinds, so both lists must
// hold the same names in the same order.
std::string_view field_kind_name(FieldKind kind) {
  static constexpr std::array<std::string_view, kFieldKindCount> kNames{
      "text", "u64", "i64", "f64", "bool", "date", "facet", "bytes", "json_object", "ip_addr"};
  return kNames[static_cast<size_t>(kind)];
}

Type FieldType::value_type() const {
  static constexpr std::array<Type, kFieldKindCount> kTypes{Type::Str,  Type::U64,   Type::I64,   Type::F64,
                                                            Type::Bool, Type::Date,  Type::Facet, Type::Bytes,
                                                            Type::Json, Type::IpAddr};
  return kTypes[static_cast<size_t>(kind_)];
}

namespace {
// Merges several lambdas into one callable for std::visit. Overload resolution prefers a
// non-template match, so the auto lambda catches just the option types that have no lambda of
// their own.
template <typename... Fs>
struct Overload : Fs... {
  using Fs::operator()...;
};
template <typename... Fs>
Overload(Fs...) -> Overload<Fs...>;
}  // namespace

// For text and JSON the presence of indexing settings is the flag itself; facets have no switch
// and count as indexed.
bool FieldType::is_indexed() const {
  return std::visit(Overload{[](const TextOptions& o) { return o.indexing.has_value(); },
                             [](const JsonObjectOptions& o) { return o.indexing.has_value(); },
                             [](const FacetOptions&) { return true; }, [](const auto& o) { return o.indexed; }},
                    options_);
}

// Empty exactly when is_indexed is false. Text and JSON carry their own record level, while the
// other indexed kinds report Basic.
std::optional<IndexRecordOption> FieldType::index_record_option() const {
  return std::visit(
      Overload{[](const TextOptions& o) -> std::optional<IndexRecordOption> {
                 if (!o.indexing) return std::nullopt;
                 return o.indexing->record;
               },
               [](const JsonObjectOptions& o) -> std::optional<IndexRecordOption> {
                 if (!o.indexing) return std::nullopt;
                 return o.indexing->record;
               },
               [](const FacetOptions&) -> std::optional<IndexRecordOption> { return IndexRecordOption::Basic; },
               [](const auto& o) -> std::optional<IndexRecordOption> {
                 if (!o.indexed) return std::nullopt;
                 return IndexRecordOption::Basic;
               }},
      options_);
}

// Numeric and date fields need both flags, so fieldnorms=true with indexed=false gives false.
// Bytes and IP address options report the fieldnorms flag alone.
bool FieldType::has_fieldnorms() const {
  return std::visit(Overload{[](const TextOptions& o) { return o.indexing.has_value() && o.indexing->fieldnorms; },
                             [](const JsonObjectOptions&) { return false; }, [](const FacetOptions&) { return false; },
                             [](const NumericOptions& o) { return o.fieldnorms && o.indexed; },
                             [](const DateOptions& o) { return o.fieldnorms && o.indexed; },
                             [](const auto& o) { return o.fieldnorms; }},
                    options_);
}

bool FieldType::is_stored() const {
  return std::visit([](const auto& o) { return o.stored; }, options_);
}

bool FieldType::is_fast() const {
  return std::visit(Overload{[](const TextOptions& o) { return o.fast.enabled; },
                             [](const JsonObjectOptions& o) { return o.fast.enabled; },
                             [](const FacetOptions&) { return true; }, [](const auto& o) { return o.fast; }},
                    options_);
}

// Empty for other kinds, and also for text or JSON without a fast-field tokenizer.
std::optional<std::string> FieldType::fast_field_tokenizer() const {
  if (const auto* text = std::get_if<TextOptions>(&options_)) return text->fast.with_tokenizer;
  if (const auto* json = std::get_if<JsonObjectOptions>(&options_)) return json->fast.with_tokenizer;
  return std::nullopt;
}

}  // namespace kerrix
