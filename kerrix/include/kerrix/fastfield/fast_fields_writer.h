// Turns the fast-field values of the documents of one segment into columnar writer calls.
// A non-JSON field's column is named like the field; a JSON field's columns by the field
// name and the keys down to the value, joined by 0x01 (dots in keys split them too when the
// field expands dots).
//
//   FastFieldsWriter fast = FastFieldsWriter::from_schema_and_tokenizer_manager(schema, tokenizers);
//   fast.add_document(doc, field, value);              // for every (field, value) of a document
//   fast.columnar_writer().serialize(max_doc, std::nullopt, out);   // at segment end
//
// Values kinds a JSON object cannot hold in a column (facets, bytes, IP addresses,
// pre-tokenized texts) and JSON keys holding the byte 0 are skipped and logged; recording
// never fails. A writer belongs to one segment writer and its thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "kerrix/doc_id.h"
#include "kerrix/schema/schema.h"
#include "kerrix/schema/value.h"
#include "kerrix/tokenizer/text_analyzer.h"
#include "kerrix/tokenizer/tokenizer_manager.h"
#include "kerrix_columnar/columnar/columnar_writer.h"
#include "kerrix_common/json_path.h"

namespace kerrix {

// The column type a fast field of this kind is written with; nothing for JSON objects.
[[nodiscard]] std::optional<kerrix_columnar::ColumnType> fast_field_column_type(FieldKind kind);

class FastFieldsWriter {
 public:
  // Declares the column of every fast field in schema order. A fast-field tokenizer the
  // manager does not know throws KerrixError InvalidArgument "Tokenizer \"<name>\" not found".
  [[nodiscard]] static FastFieldsWriter from_schema_and_tokenizer_manager(const Schema& schema,
                                                                         const TokenizerManager& tokenizers);

  // Records one value of one field of document `doc`; fields that are not fast record nothing.
  void add_document(DocId doc, Field field, const OwnedValue& value);

  // The segment writer reads its memory use, asks it for the sort order and serializes it.
  [[nodiscard]] kerrix_columnar::ColumnarWriter& columnar_writer() { return columnar_; }
  [[nodiscard]] const kerrix_columnar::ColumnarWriter& columnar_writer() const { return columnar_; }

 private:
  struct FastField {
    std::optional<std::string> column_name;  // set for fast fields
    std::optional<TextAnalyzer> analyzer;
    DateTimePrecision precision = DateTimePrecision::Nanoseconds;
    bool expand_dots = false;
  };

  FastFieldsWriter() = default;
  void record_text(DocId doc, const std::string& column, const std::string& text, std::optional<TextAnalyzer>& analyzer);
  // Everything below `value` at the path writer's path; `depth` levels may still follow.
  void record_json_value(DocId doc, const OwnedValue& value, int depth, std::optional<TextAnalyzer>& analyzer);
  void record_json_members(DocId doc, const OwnedObject& object, int depth, std::optional<TextAnalyzer>& analyzer);

  kerrix_columnar::ColumnarWriter columnar_;
  std::vector<FastField> fields_;
  kerrix_common::JsonPathWriter json_path_;
};

}  // namespace kerrix
