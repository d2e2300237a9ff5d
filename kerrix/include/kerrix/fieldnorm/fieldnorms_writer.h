// Records the fieldnorm id of every document for the fields that keep field norms, and
// writes them into a segment's `.fieldnorm` file: one section per such field (key
// (field, 0), in field order) holding one byte per document in doc id order.
//
//   FieldNormsWriter writer = FieldNormsWriter::for_schema(schema);
//   writer.record(doc, field, num_tokens);
//   writer.fill_up_to_max_doc(max_doc);
//   std::move(writer).serialize(FieldNormsSerializer(directory.open_write("s.fieldnorm")));
//
// Format: docs/kerrix_fieldnorms.md. A writer belongs to one indexing thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kerrix/directory/composite_file.h"
#include "kerrix/doc_id.h"
#include "kerrix/schema/schema.h"

namespace kerrix {

class FieldNormsSerializer {
 public:
  explicit FieldNormsSerializer(WritePtr write) : composite_(CompositeFileWriter::wrap(std::move(write))) {}

  // Writes the field's section; a field written twice is fatal. Throws IoError.
  void serialize_field(Field field, std::span<const uint8_t> fieldnorm_ids);
  // Writes the section table and terminates the file. Throws IoError.
  void close() &&;

 private:
  CompositeFileWriter composite_;
};

class FieldNormsWriter {
 public:
  // A byte vector for every field that is indexed and keeps field norms.
  [[nodiscard]] static FieldNormsWriter for_schema(const Schema& schema);

  // Appends the id of `fieldnorm` for `doc`, after zeros for the documents skipped since the
  // last one. Fields outside the schema or without norms are ignored. A document recorded
  // already (or an earlier one) is fatal: "Cannot register a given fieldnorm twice".
  void record(DocId doc, Field field, uint32_t fieldnorm);
  // Pads every vector with id 0 up to `max_doc` entries.
  void fill_up_to_max_doc(DocId max_doc);

  // Writes every field's bytes in field order and closes the serializer. With the
  // new-to-old list of a doc-id mapping, new document i gets the byte of old document
  // new_to_old[i]. Throws IoError.
  void serialize(FieldNormsSerializer serializer, std::optional<std::span<const DocId>> new_to_old) &&;

  // Bytes reserved by the fields' vectors (capacities).
  [[nodiscard]] size_t mem_usage() const;
  // Bytes written into them (lengths).
  [[nodiscard]] size_t used_bytes() const;
  // The bytes of a field so far; nothing for fields without norms.
  [[nodiscard]] const std::vector<uint8_t>* fieldnorm_ids(Field field) const;

 private:
  std::vector<std::optional<std::vector<uint8_t>>> fieldnorms_;
};

}  // namespace kerrix
