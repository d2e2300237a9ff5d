// Writes a segment's inverted index: the `.term`, `.idx` and `.pos` composite files, one
// section of each per field that has terms.
//
//   InvertedIndexSerializer serializer(schema, open("s.term"), open("s.idx"), open("s.pos"));
//   std::unique_ptr<FieldSerializer> field = serializer.new_field(Field{1}, num_tokens, &norms);
//   field->new_term("kerrix", doc_freq, true);
//   field->write_doc(doc, term_freq, position_deltas);
//   field->close_term();
//   field->close();
//   std::move(serializer).close();
//
// Calling order: per field with terms, in field order, `new_field`, then per term in byte
// order `new_term`, `write_doc` for each document in increasing order, `close_term`; then
// the field's `close`; finally the serializer's `close`. A field serializer writes through
// its InvertedIndexSerializer, which must outlive it and not move. Errors are IoError; after one, neither is used again. Format:
// docs/kerrix_postings.md. One thread.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "kerrix/directory/composite_file.h"
#include "kerrix/doc_id.h"
#include "kerrix/fieldnorm/fieldnorm_reader.h"
#include "kerrix/schema/schema.h"

namespace kerrix {

// Receives one field's terms in dictionary order with their documents.
class FieldSerializer {
 public:
  virtual ~FieldSerializer() = default;
  // Starts a term (its value bytes) of `term_doc_freq` documents; frequencies are written
  // when the field keeps them and `record_term_freq` asks for them. Starting a term while
  // one is open is fatal: "Called new_term, while the previous term was not closed.".
  virtual void new_term(std::string_view term, uint32_t term_doc_freq, bool record_term_freq) = 0;
  // One document of the open term; a field with positions needs exactly `term_freq` deltas.
  virtual void write_doc(DocId doc, uint32_t term_freq, std::span<const uint32_t> position_deltas) = 0;
  // Ends the open term (nothing when none is open).
  virtual void close_term() = 0;
  // Ends the open term and finishes the field's sections.
  virtual void close() = 0;
};

class InvertedIndexSerializer {
 public:
  InvertedIndexSerializer(Schema schema, WritePtr terms, WritePtr postings, WritePtr positions);

  // Starts the field's three sections and writes its token total. With a fieldnorm reader,
  // the average field length is total_num_tokens / its document count and blocks carry
  // their block-max pairs. A field started twice is fatal.
  [[nodiscard]] std::unique_ptr<FieldSerializer> new_field(Field field, uint64_t total_num_tokens,
                                                           std::optional<FieldNormReader> fieldnorm_reader);
  // Writes the three files' section tables and terminates them.
  void close() &&;

 private:
  Schema schema_;
  CompositeFileWriter terms_;
  CompositeFileWriter postings_;
  CompositeFileWriter positions_;
};

}  // namespace kerrix
