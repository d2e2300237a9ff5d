// The schemas the query parser's tests run on: the project store's five fields, and one
// field of every type.
#pragma once

#include "kerrix/query/query_parser/query_parser.h"

namespace kerrix::testing {

// The record option decides which queries a field can serve: phrases need WithFreqsAndPositions.
// Nothing asks for the text to be stored.
inline FieldEntry text_field(std::string name, IndexRecordOption record, std::string tokenizer) {
  return {std::move(name), FieldType::text(TextOptions{
                               .indexing = TextFieldIndexing{.record = record, .tokenizer = std::move(tokenizer)}})};
}

// content 0 and signature 1 ("default", positions), chunk_id 2 (u64), path 3 and kind 4
// ("raw", no positions).
inline Schema store_schema() {
  // Field numbers follow the order of these calls, and tests and documents use the bare numbers 0
  // to 4, so a new field belongs at the end.
  SchemaBuilder builder;
  builder.add_field(text_field("content", IndexRecordOption::WithFreqsAndPositions, "default"));
  builder.add_field(text_field("signature", IndexRecordOption::WithFreqsAndPositions, "default"));
  builder.add_field({"chunk_id", FieldType::u64({.indexed = true, .stored = true})});
  builder.add_field(text_field("path", IndexRecordOption::Basic, "raw"));
  builder.add_field(text_field("kind", IndexRecordOption::Basic, "raw"));
  return std::move(builder).build();
}

inline QueryParser store_parser() {
  // Words without a field name are searched in content and signature, in this order, which also
  // fixes the clause order in the built queries.
  return QueryParser(store_schema(), {Field{0}, Field{1}}, TokenizerManager::with_builtin_analyzers());
}

// One field of every kind; the numbers are the field numbers.
enum AllTypes : uint32_t {
  // The order must match the add_field calls in all_types_schema: kFastNum is 14 because "fastnum"
  // is the fifteenth field added. Inserting a field in one place only would shift every later
  // number.
  kCount, kDelta, kRatio, kFlag, kAt, kTag, kBlob, kIp, kBody, kNote, kAttrs, kDotted, kTitle, kHidden, kFastNum,
};

inline Schema all_types_schema() {
  const NumericOptions indexed{.indexed = true};
  SchemaBuilder builder;
  builder.add_field({"count", FieldType::u64(indexed)});
  builder.add_field({"delta", FieldType::i64(indexed)});
  builder.add_field({"ratio", FieldType::f64(indexed)});
  builder.add_field({"flag", FieldType::boolean(indexed)});
  builder.add_field({"at", FieldType::date({.indexed = true})});
  builder.add_field({"tag", FieldType::facet({})});
  builder.add_field({"blob", FieldType::bytes({.indexed = true})});
  builder.add_field({"ip", FieldType::ip_addr({.indexed = true})});
  builder.add_field(text_field("body", IndexRecordOption::WithFreqsAndPositions, "default"));
  // Frequencies without positions: words can be searched here, but not phrases.
  builder.add_field(text_field("note", IndexRecordOption::WithFreqs, "default"));
  builder.add_field({"attrs", FieldType::json_object({.indexing = TextFieldIndexing{
                                                          .record = IndexRecordOption::WithFreqsAndPositions}})});
  builder.add_field({"dotted", FieldType::json_object({.indexing = TextFieldIndexing{.record = IndexRecordOption::Basic},
                                                       .expand_dots_enabled = true})});
  builder.add_field(text_field("title", IndexRecordOption::WithFreqsAndPositions, "nope"));
  // Neither this field nor the next is indexed. "hidden" is only stored, while "fastnum" has fast
  // values, through which a range query can still find documents.
  builder.add_field({"hidden", FieldType::u64({.stored = true})});
  builder.add_field({"fastnum", FieldType::u64({.fast = true})});
  return std::move(builder).build();
}

// Default fields body and attrs.
inline QueryParser all_types_parser() {
  // Only the built-in analyzers are registered, so the parser has no analyzer for title, whose
  // tokenizer is "nope".
  return QueryParser(all_types_schema(), {Field{kBody}, Field{kAttrs}}, TokenizerManager::with_builtin_analyzers());
}

}  // namespace kerrix::testing
