// Readers of per-document field lengths: an array reader over one field's `.fieldnorm`
// section, or a constant reader that answers one length for every document.
//
//   FieldNormReaders readers = FieldNormReaders::open(directory.open_read("s.fieldnorm"));
//   std::optional<FieldNormReader> reader = readers.get_field(field);
//   uint8_t id = reader->fieldnorm_id(doc);
//   FieldNormReader ones = FieldNormReader::constant(max_doc, 1);
//
// Readers share the file's bytes and are immutable: copy them and use them from any thread.
// A document at or beyond the section's length (a corrupt or foreign segment) has id 0;
// nothing is read outside the section.
#pragma once

#include <cstdint>
#include <optional>

#include "kerrix/directory/composite_file.h"
#include "kerrix/doc_id.h"
#include "kerrix/schema/field_type.h"
#include "kerrix_common/file_slice.h"
#include "kerrix_common/owned_bytes.h"

namespace kerrix {

class FieldNormReader {
 public:
  // Reads the section's bytes. Throws KerrixError (IoError).
  [[nodiscard]] static FieldNormReader open(const kerrix_common::FileSlice& section);
  // Every one of `num_docs` documents has the id of `fieldnorm`.
  [[nodiscard]] static FieldNormReader constant(uint32_t num_docs, uint32_t fieldnorm);

  [[nodiscard]] uint8_t fieldnorm_id(DocId doc) const {
    if (constant_) return constant_->id;
    return doc < bytes_.len() ? bytes_.data()[doc] : 0;
  }
  // The length the document's id stands for (the constant reader's own length).
  [[nodiscard]] uint32_t fieldnorm(DocId doc) const;
  [[nodiscard]] uint32_t num_docs() const;

 private:
  struct Constant {
    uint32_t num_docs = 0;
    uint8_t id = 0;
    uint32_t fieldnorm = 0;
  };
  FieldNormReader() = default;

  kerrix_common::OwnedBytes bytes_;
  std::optional<Constant> constant_;
};

class FieldNormReaders {
 public:
  // Reads the section table of a `.fieldnorm` file. Throws KerrixError (IoError).
  [[nodiscard]] static FieldNormReaders open(const kerrix_common::FileSlice& file);
  // Nothing when the file has no section for the field. Throws KerrixError (IoError).
  [[nodiscard]] std::optional<FieldNormReader> get_field(Field field) const;

 private:
  explicit FieldNormReaders(CompositeFile file) : file_(std::move(file)) {}
  CompositeFile file_;
};

}  // namespace kerrix
