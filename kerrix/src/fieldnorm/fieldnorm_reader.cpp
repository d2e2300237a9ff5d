/*
 * Serves per-document field norms from either a file section with one byte per document or a
 * single constant that covers a given number of documents. The constant, when set, takes
 * precedence over the bytes in the accessors here.
 */
#include "kerrix/fieldnorm/fieldnorm_reader.h"

#include "kerrix/fieldnorm/fieldnorm.h"
#include "kerrix/kerrix_error.h"

namespace kerrix {

FieldNormReader FieldNormReader::open(const kerrix_common::FileSlice& section) {
  FieldNormReader reader;
  reader.bytes_ = convert_errors([&] { return section.read_bytes(); });
  return reader;
}

FieldNormReader FieldNormReader::constant(uint32_t num_docs, uint32_t fieldnorm) {
  FieldNormReader reader;
  reader.constant_ = Constant{num_docs, fieldnorm_to_id(fieldnorm), fieldnorm};
  return reader;
}

uint32_t FieldNormReader::fieldnorm(DocId doc) const {
  // The constant path returns the norm exactly as given to constant(), while the byte path returns
  // what the one-byte id decodes to.
  if (constant_) return constant_->fieldnorm;
  return id_to_fieldnorm(fieldnorm_id(doc));
}

uint32_t FieldNormReader::num_docs() const {
  if (constant_) return constant_->num_docs;
  return static_cast<uint32_t>(bytes_.len());
}

FieldNormReaders FieldNormReaders::open(const kerrix_common::FileSlice& file) {
  return FieldNormReaders(convert_errors([&] { return CompositeFile::open(file); }));
}

std::optional<FieldNormReader> FieldNormReaders::get_field(Field field) const {
  std::optional<kerrix_common::FileSlice> section = file_.open_read(field.id);
  if (!section) return std::nullopt;
  return FieldNormReader::open(*section);
}

}  // namespace kerrix
