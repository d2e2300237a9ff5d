// An inverted-index serializer writing into memory, and access to the written sections.
#pragma once

#include <memory>
#include <vector>

#include "kerrix/directory/composite_file.h"
#include "kerrix/postings/inverted_index_serializer.h"
#include "kerrix/schema/schema.h"
#include "kerrix/termdict/term_dictionary.h"
#include "test_writers.h"

namespace kerrix::testing {

// Field 0 "basic", 1 "freq", 2 "position" text fields; 3 a u64 field.
inline Schema record_option_schema() {
  SchemaBuilder builder;
  // Field ids follow the order of add_field, so this list must keep the order basic, freq,
  // position that the tests' constants 0, 1 and 2 rely on.
  for (auto [name, option] : {std::pair{"basic", IndexRecordOption::Basic}, {"freq", IndexRecordOption::WithFreqs},
                              {"position", IndexRecordOption::WithFreqsAndPositions}}) {
    builder.add_field({name, FieldType::text({.indexing = TextFieldIndexing{.record = option}})});
  }
  builder.add_field({"number", FieldType::u64({.indexed = true})});
  return std::move(builder).build();
}

// Holds three in-memory outputs and the serializer that writes to them. It is used in two phases:
// write fields through serializer() and call close(), then read sections back, which opens the
// collected bytes as a composite file. The field id selects the section in each output.
class MemorySegment {
 public:
  explicit MemorySegment(Schema schema = record_option_schema())
      : serializer_(std::move(schema), writer(terms_), writer(postings_), writer(positions_)) {}

  InvertedIndexSerializer& serializer() { return serializer_; }
  // The serializer is consumed here, so serializer() must not be used afterwards.
  void close() { std::move(serializer_).close(); }

  // Sections of a closed segment.
  [[nodiscard]] std::vector<uint8_t> idx_section(Field field) const { return section(postings_, field); }
  [[nodiscard]] std::vector<uint8_t> pos_section(Field field) const { return section(positions_, field); }
  [[nodiscard]] TermDictionary term_dictionary(Field field) const {
    // The field must have a section in the term output, because value() is taken without a check.
    return TermDictionary::open(open(terms_).open_read(field.id).value());
  }
  [[nodiscard]] bool has_section(Field field) const { return open(postings_).open_read(field.id).has_value(); }

 private:
  using Sink = std::shared_ptr<MemoryWriter::Sink>;
  static WritePtr writer(const Sink& sink) { return WritePtr(std::make_unique<MemoryWriter>(sink)); }
  static CompositeFile open(const Sink& sink) {
    return CompositeFile::open(kerrix_common::FileSlice::from_bytes(sink->bytes));
  }
  static std::vector<uint8_t> section(const Sink& sink, Field field) {
    const auto bytes = open(sink).open_read(field.id).value().read_bytes();
    return {bytes.as_slice().begin(), bytes.as_slice().end()};
  }

  // The outputs are declared before serializer_ because members are initialised in declaration
  // order and the constructor passes them on. They are shared with the writers, so the bytes stay
  // readable after those are gone.
  Sink terms_ = std::make_shared<MemoryWriter::Sink>();
  Sink postings_ = std::make_shared<MemoryWriter::Sink>();
  Sink positions_ = std::make_shared<MemoryWriter::Sink>();
  InvertedIndexSerializer serializer_;
};

}  // namespace kerrix::testing
