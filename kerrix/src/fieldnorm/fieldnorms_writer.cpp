/*
 * Collects one-byte norm ids in memory, one vector per field with the document as index, and
 * writes them as one section per field. Values go through record() in increasing document order
 * for each field. After that, fill_up_to_max_doc() pads fields whose last documents had no value,
 * and serialize() consumes the writer and closes the serializer.
 */
#include "kerrix/fieldnorm/fieldnorms_writer.h"

#include <utility>

#include "kerrix/fieldnorm/fieldnorm.h"
#include "kerrix_common/fatal.h"

namespace kerrix {

void FieldNormsSerializer::serialize_field(Field field, std::span<const uint8_t> fieldnorm_ids) {
  auto& section = composite_.start_section(field.id, 0);
  section.write_all(fieldnorm_ids);
  section.flush();
}

void FieldNormsSerializer::close() && {
  std::move(composite_).close();
}

FieldNormsWriter FieldNormsWriter::for_schema(const Schema& schema) {
  FieldNormsWriter writer;
  writer.fieldnorms_.reserve(schema.num_fields());
  for (const FieldEntry& entry : schema.fields()) {
    if (entry.is_indexed() && entry.has_fieldnorms()) {
      std::vector<uint8_t> ids;
      ids.reserve(1000);
      writer.fieldnorms_.emplace_back(std::move(ids));
    } else {
      // The empty slot keeps later fields at the position given by their id, which is how record()
      // and fieldnorm_ids() find them.
      writer.fieldnorms_.emplace_back(std::nullopt);
    }
  }
  return writer;
}

void FieldNormsWriter::record(DocId doc, Field field, uint32_t fieldnorm) {
  if (field.id >= fieldnorms_.size() || !fieldnorms_[field.id]) return;
  std::vector<uint8_t>& ids = *fieldnorms_[field.id];
  // Documents must strictly increase within a field. With three ids stored, document 2 is fatal,
  // while document 5 first pads positions 3 and 4 with 0 and then lands at position 5.
  if (ids.size() > doc) kerrix_common::fatal("Cannot register a given fieldnorm twice");
  ids.resize(doc, 0);
  ids.push_back(fieldnorm_to_id(fieldnorm));
}

void FieldNormsWriter::fill_up_to_max_doc(DocId max_doc) {
  for (auto& ids : fieldnorms_) {
    if (ids && ids->size() < max_doc) ids->resize(max_doc, 0);
  }
}

// With a mapping, the output has one id for each entry of new_to_old: ids {7, 9} and the mapping
// {1, 0, 2} give {9, 7, 0}.
void FieldNormsWriter::serialize(FieldNormsSerializer serializer, std::optional<std::span<const DocId>> new_to_old) && {
  std::vector<uint8_t> remapped;
  for (uint32_t field = 0; field < fieldnorms_.size(); ++field) {
    if (!fieldnorms_[field]) continue;
    const std::vector<uint8_t>& ids = *fieldnorms_[field];
    if (!new_to_old) {
      serializer.serialize_field(Field{field}, ids);
      continue;
    }
    remapped.clear();
    remapped.reserve(new_to_old->size());
    // An old document beyond the recorded ones had no value: id 0.
    for (DocId old_doc : *new_to_old) remapped.push_back(old_doc < ids.size() ? ids[old_doc] : 0);
    serializer.serialize_field(Field{field}, remapped);
  }
  std::move(serializer).close();
}

size_t FieldNormsWriter::mem_usage() const {
  size_t bytes = 0;
  for (const auto& ids : fieldnorms_) bytes += ids ? ids->capacity() : 0;
  return bytes;
}

size_t FieldNormsWriter::used_bytes() const {
  size_t bytes = 0;
  for (const auto& ids : fieldnorms_) bytes += ids ? ids->size() : 0;
  return bytes;
}

const std::vector<uint8_t>* FieldNormsWriter::fieldnorm_ids(Field field) const {
  if (field.id >= fieldnorms_.size() || !fieldnorms_[field.id]) return nullptr;
  return &*fieldnorms_[field.id];
}

}  // namespace kerrix
