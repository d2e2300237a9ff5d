/*
 * Turns document values into column entries for the fast fields of a schema.
 * from_schema_and_tokenizer_manager prepares one slot per schema field, and add_document uses the
 * field id to find the slot and records the value by its own kind. Objects are walked recursively,
 * with json_path_ holding the path of the current member as the column name. That shared path
 * makes the walk depend on each push being matched by a pop.
 */
#include "kerrix/fastfield/fast_fields_writer.h"

#include "kerrix/kerrix_error.h"
#include "kerrix_common/debug_string.h"
#include "logging/log.h"

namespace kerrix {
namespace {

using kerrix_columnar::ColumnType;
using kerrix_columnar::NumericalValue;

constexpr std::string_view kFastFieldsWriterLogTarget = "kerrix::fastfield::writer";
constexpr int kMaxJsonDepth = 20;

// Drops the part finer than the precision. With Seconds, 1'500'000'000 becomes 1'000'000'000 and
// -1'500'000'000 becomes -1'000'000'000, because the remainder takes the sign of nanos.
int64_t truncate_to(DateTimePrecision precision, int64_t nanos) {
  int64_t unit = 1;
  switch (precision) {
    case DateTimePrecision::Seconds: unit = 1'000'000'000; break;
    case DateTimePrecision::Milliseconds: unit = 1'000'000; break;
    case DateTimePrecision::Microseconds: unit = 1'000; break;
    case DateTimePrecision::Nanoseconds: break;
  }
  return nanos - nanos % unit;  // toward zero
}

std::span<const uint8_t> bytes_of(const std::string& bytes) {
  return {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
}

}  // namespace

std::optional<kerrix_columnar::ColumnType> fast_field_column_type(FieldKind kind) {
  switch (kind) {
    case FieldKind::U64: return ColumnType::U64;
    case FieldKind::I64: return ColumnType::I64;
    case FieldKind::F64: return ColumnType::F64;
    case FieldKind::Bool: return ColumnType::Bool;
    case FieldKind::Date: return ColumnType::DateTime;
    case FieldKind::Bytes: return ColumnType::Bytes;
    case FieldKind::IpAddr: return ColumnType::IpAddr;
    case FieldKind::Facet:
    case FieldKind::Text: return ColumnType::Str;
    case FieldKind::JsonObject: break;
  }
  // A JSON field has no single column type, since each path below it gets columns by the values
  // found there.
  return std::nullopt;
}

FastFieldsWriter FastFieldsWriter::from_schema_and_tokenizer_manager(const Schema& schema,
                                                                     const TokenizerManager& tokenizers) {
  FastFieldsWriter writer;
  // Slots are indexed by field id, so fields that are not fast keep an empty slot; its missing
  // column_name is what add_document tests.
  writer.fields_.resize(schema.num_fields());
  for (size_t i = 0; i < schema.num_fields(); ++i) {
    const FieldEntry& entry = schema.fields()[i];
    if (!entry.is_fast()) continue;
    FastField& field = writer.fields_[i];
    field.column_name = entry.name;
    const FieldKind kind = entry.field_type.kind();
    if (kind == FieldKind::Text || kind == FieldKind::JsonObject) {
      if (const std::optional<std::string> tokenizer = entry.field_type.fast_field_tokenizer()) {
        field.analyzer = tokenizers.get(*tokenizer);
        // Fails while the writer is being set up, rather than at the first document that needs the
        // tokenizer.
        if (!field.analyzer) throw KerrixError::invalid_argument("Tokenizer \"" + *tokenizer + "\" not found");
      }
    }
    if (kind == FieldKind::Date) field.precision = entry.field_type.as<DateOptions>().precision;
    if (kind == FieldKind::JsonObject) field.expand_dots = entry.field_type.as<JsonObjectOptions>().expand_dots_enabled;
    if (const std::optional<ColumnType> type = fast_field_column_type(kind)) {
      // Declares the column before any document arrives, under the type that the field kind fixes.
      // JSON fields are skipped here because they yield no type.
      writer.columnar_.record_column_type(entry.name, *type, kind == FieldKind::Facet);
    }
  }
  return writer;
}

// Without an analyzer the whole text becomes one value. With one, each token is recorded
// separately, so a document can get several values, or none if the text yields no tokens.
void FastFieldsWriter::record_text(DocId doc, const std::string& column, const std::string& text,
                                   std::optional<TextAnalyzer>& analyzer) {
  if (!analyzer) {
    columnar_.record_str(doc, column, text);
    return;
  }
  const auto stream = analyzer->token_stream(text);
  while (stream->advance()) columnar_.record_str(doc, column, stream->token().text);
}

void FastFieldsWriter::add_document(DocId doc, Field field, const OwnedValue& value) {
  // Values of fields that are not fast, or whose id lies outside the schema, are ignored without
  // an error.
  if (field.id >= fields_.size() || !fields_[field.id].column_name) return;
  FastField& fast = fields_[field.id];
  const std::string& column = *fast.column_name;
  switch (value.kind()) {
    // Records nothing, so the document simply has no value from this call.
    case ValueKind::Null: return;
    case ValueKind::U64: columnar_.record(doc, column, NumericalValue::u64(*value.as_u64())); return;
    case ValueKind::I64: columnar_.record(doc, column, NumericalValue::i64(*value.as_i64())); return;
    case ValueKind::F64: columnar_.record(doc, column, NumericalValue::f64(*value.as_f64())); return;
    case ValueKind::Bool: columnar_.record_bool(doc, column, *value.as_bool()); return;
    case ValueKind::Date:
      // Cut to the field's precision here, unlike dates inside JSON, which keep their nanoseconds.
      columnar_.record_datetime(doc, column, truncate_to(fast.precision, value.as_date()->into_timestamp_nanos()));
      return;
    case ValueKind::Facet: columnar_.record_str(doc, column, value.as_facet()->encoded()); return;
    case ValueKind::Bytes: columnar_.record_bytes(doc, column, bytes_of(*value.as_bytes())); return;
    case ValueKind::IpAddr: columnar_.record_ip_addr(doc, column, *value.as_ip_addr()); return;
    case ValueKind::PreTokStr:
      // The tokens are taken as they come; the field's analyzer is not applied to them.
      for (const Token& token : value.as_pre_tokenized()->tokens) columnar_.record_str(doc, column, token.text);
      return;
    case ValueKind::Str: record_text(doc, column, *value.as_str(), fast.analyzer); return;
    case ValueKind::Array:
      // Each element is recorded for the same document and column, which makes the field
      // multivalued.
      for (const OwnedValue& element : *value.as_array()) add_document(doc, field, element);
      return;
    case ValueKind::Object:
      // Resets the path to the field's column name, so nothing from an earlier object leaks into
      // this one.
      json_path_.set_path(column);
      json_path_.set_expand_dots(fast.expand_dots);
      record_json_members(doc, *value.as_object(), kMaxJsonDepth, fast.analyzer);
      return;
  }
}

void FastFieldsWriter::record_json_members(DocId doc, const OwnedObject& object, int depth,
                                           std::optional<TextAnalyzer>& analyzer) {
  for (const auto& [key, member] : object.members()) {
    if (key.find('\0') != std::string::npos) {
      logging::warn(kFastFieldsWriterLogTarget, "Dropped a fast value below {}: its JSON key holds the byte 0, which no column name may",
                    kerrix_common::quoted(json_path_.as_bytes()));
      // Skips this member with all that lies below it, before the push, so the path stays
      // balanced; its siblings are still recorded.
      continue;
    }
    json_path_.push(key);
    record_json_value(doc, member, depth, analyzer);
    // Takes the key off again before the next sibling. For {"a": {"b": 1}, "c": 2} the path grows
    // to a, then b, and is back at the field's root before c is pushed.
    json_path_.pop();
  }
}

void FastFieldsWriter::record_json_value(DocId doc, const OwnedValue& value, int depth,
                                         std::optional<TextAnalyzer>& analyzer) {
  // Ends the recursion on deep input by dropping the value silently. Members of the outermost
  // object start at 20 and each nested object or array takes one off, so values inside 19 further
  // levels are recorded and those inside 20 are not.
  if (depth == 0) return;
  const std::string& path = json_path_.as_bytes();
  switch (value.kind()) {
    case ValueKind::Null: return;
    case ValueKind::U64: columnar_.record(doc, path, NumericalValue::u64(*value.as_u64())); return;
    case ValueKind::I64: columnar_.record(doc, path, NumericalValue::i64(*value.as_i64())); return;
    case ValueKind::F64: columnar_.record(doc, path, NumericalValue::f64(*value.as_f64())); return;
    case ValueKind::Bool: columnar_.record_bool(doc, path, *value.as_bool()); return;
    case ValueKind::Date: columnar_.record_datetime(doc, path, value.as_date()->into_timestamp_nanos()); return;
    case ValueKind::Str: record_text(doc, path, *value.as_str(), analyzer); return;
    case ValueKind::Array:
      // Elements share the array's path, so positions leave no trace in the column name, but the
      // array still uses up one level of depth.
      for (const OwnedValue& element : *value.as_array()) record_json_value(doc, element, depth - 1, analyzer);
      return;
    case ValueKind::Object: record_json_members(doc, *value.as_object(), depth - 1, analyzer); return;
    // This kind and the three below are dropped inside JSON with only a debug message, though
    // add_document records them for fields of their own.
    case ValueKind::Facet:
      logging::debug(kFastFieldsWriterLogTarget, "not implemented: Facet support in dynamic fields is not yet implemented");
      return;
    case ValueKind::Bytes:
      logging::debug(kFastFieldsWriterLogTarget, "not implemented: Bytes support in dynamic fields is not yet implemented");
      return;
    case ValueKind::IpAddr:
      logging::debug(kFastFieldsWriterLogTarget, "not implemented: IP address support in dynamic fields is not yet implemented");
      return;
    case ValueKind::PreTokStr:
      logging::debug(kFastFieldsWriterLogTarget,
                     "not implemented: Pre-tokenized string support in dynamic fields is not yet implemented");
      return;
  }
}

}  // namespace kerrix
