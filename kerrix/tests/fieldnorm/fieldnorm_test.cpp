/*
 * Tests how field lengths are squeezed into one byte per document and travel through a file. The
 * table tests fix the mapping between lengths and ids. The writer tests record lengths by
 * document, serialize them to a memory sink and read them back through the readers, which answer
 * with the rounded length of the id. Documents have to be recorded in rising order per field, and
 * the writer is used up by serialize().
 */
#include "kerrix/fieldnorm/fieldnorm.h"

#include <gtest/gtest.h>

#include <limits>

#include "kerrix/fieldnorm/fieldnorm_reader.h"
#include "kerrix/fieldnorm/fieldnorms_writer.h"
#include "kerrix/kerrix_error.h"
#include "test_writers.h"

namespace kerrix {
namespace {

using kerrix_common::FileSlice;
using testing::MemoryWriter;

// A length takes the largest id whose table value does not exceed it. So 41 falls back to id 40,
// because id 41 stands for 42, and everything from 2'013'265'944 up shares id 255.
TEST(FieldNormTableTest, LengthsToIds) {
  const std::vector<std::pair<uint32_t, uint8_t>> cases{
      {0, 0},           {40, 40},         {41, 40},  {42, 41}, {57, 48}, {60, 49}, {1000, 87}, {2'013'265'943, 254},
      {2'013'265'944, 255}, {std::numeric_limits<uint32_t>::max(), 255}};
  for (const auto& [length, id] : cases) EXPECT_EQ(fieldnorm_to_id(length), id) << length;
}

// Lengths are exact up to 40, then the steps double every eight ids: 2 up to id 48 (56), 4 up to
// id 56 (88), 8 up to id 64 (152).
TEST(FieldNormTableTest, Checkpoints) {
  const std::vector<std::pair<uint8_t, uint32_t>> cases{
      {0, 0},     {40, 40},    {41, 42},         {48, 56},            {49, 60},           {56, 88},
      {57, 96},   {64, 152},   {100, 3'096},     {200, 16'777'240},   {254, 1'879'048'216}, {255, 2'013'265'944}};
  for (const auto& [id, length] : cases) EXPECT_EQ(id_to_fieldnorm(id), length) << int{id};
}

TEST(FieldNormTableTest, EveryIdCoversItsRange) {
  // The counter is wider than an id on purpose: a uint8_t would wrap from 255 to 0 and the loop
  // would not end.
  for (uint32_t id = 0; id < 256; ++id) {
    EXPECT_EQ(fieldnorm_to_id(FIELD_NORMS_TABLE[id]), id);
    // Id 255 is the last entry and has no successor to compare with; reading one would leave the
    // table.
    if (id < 255) {
      EXPECT_LT(FIELD_NORMS_TABLE[id], FIELD_NORMS_TABLE[id + 1]);
      // The largest length below the next entry must still map to this id, which together with the
      // first check pins both ends of the range.
      EXPECT_EQ(fieldnorm_to_id(FIELD_NORMS_TABLE[id + 1] - 1), id);
    }
  }
}

// Field 0: text with norms; 1: u64 indexed with norms; 2: text without norms; 3: u64 not
// indexed but with the flag; 4: facet.
Schema mixed_schema() {
  // The order of these calls assigns the field numbers that the tests use directly, as in
  // Field{0}, so new fields belong at the end.
  SchemaBuilder builder;
  builder.add_field({"body", FieldType::text({.indexing = TextFieldIndexing{}})});
  builder.add_field({"count", FieldType::u64({.indexed = true, .fieldnorms = true})});
  builder.add_field({"raw", FieldType::text({.indexing = TextFieldIndexing{.fieldnorms = false}})});
  builder.add_field({"loose", FieldType::u64({.indexed = false, .fieldnorms = true})});
  builder.add_field({"tags", FieldType::facet({})});
  return std::move(builder).build();
}

// Keeps the written bytes reachable after the serializer has been moved away, through the shared
// sink. The sink must be declared before the serializer, whose initializer uses it.
struct WrittenFile {
  std::shared_ptr<MemoryWriter::Sink> sink = std::make_shared<MemoryWriter::Sink>();
  FieldNormsSerializer serializer{WritePtr(std::make_unique<MemoryWriter>(sink))};
  // Call this after serialize(); before that the sink does not hold a complete file.
  [[nodiscard]] FieldNormReaders open() const { return FieldNormReaders::open(FileSlice::from_bytes(sink->bytes)); }
};

std::vector<uint8_t> section_bytes(const FieldNormReader& reader) {
  std::vector<uint8_t> bytes;
  for (DocId doc = 0; doc < reader.num_docs(); ++doc) bytes.push_back(reader.fieldnorm_id(doc));
  return bytes;
}

TEST(FieldNormsWriterTest, WritesOneSectionPerFieldWithNorms) {
  FieldNormsWriter writer = FieldNormsWriter::for_schema(mixed_schema());
  writer.record(0, Field{0}, 5);
  // Jumping from document 0 to 3 fills documents 1 and 2 with id 0, as the bytes below show.
  writer.record(3, Field{0}, 7);
  writer.record(1, Field{1}, 1000);
  writer.record(0, Field{2}, 9);   // no norms: ignored
  writer.record(0, Field{3}, 9);   // not indexed: ignored
  writer.record(0, Field{9}, 9);   // outside the schema: ignored
  EXPECT_EQ(*writer.fieldnorm_ids(Field{0}), (std::vector<uint8_t>{5, 0, 0, 7}));
  EXPECT_EQ(writer.fieldnorm_ids(Field{2}), nullptr);
  // Extends the shorter fields with id 0: field 0 grows from four entries to five and field 1 from
  // two to five.
  writer.fill_up_to_max_doc(5);
  WrittenFile file;
  std::move(writer).serialize(std::move(file.serializer), std::nullopt);
  EXPECT_EQ(file.sink->terminations, 1);

  const FieldNormReaders readers = file.open();
  EXPECT_EQ(section_bytes(readers.get_field(Field{0}).value()), (std::vector<uint8_t>{5, 0, 0, 7, 0}));
  const FieldNormReader count = readers.get_field(Field{1}).value();
  EXPECT_EQ(section_bytes(count), (std::vector<uint8_t>{0, 87, 0, 0, 0}));
  // The exact length is lost: 1000 became id 87, which reads back as 984.
  EXPECT_EQ(count.fieldnorm(1), 984u);
  for (uint32_t field : {2, 3, 4}) EXPECT_FALSE(readers.get_field(Field{field}).has_value()) << field;
}

TEST(FieldNormsWriterTest, RecordingAnEarlierDocumentIsFatal) {
  FieldNormsWriter writer = FieldNormsWriter::for_schema(mixed_schema());
  writer.record(0, Field{0}, 5);
  writer.record(3, Field{0}, 7);
  // Document 2 was not recorded itself, but the jump to 3 already gave it a zero, so it counts as
  // taken. Each death check runs in a child process and leaves this writer unchanged for the next.
  EXPECT_DEATH(writer.record(2, Field{0}, 1), "Cannot register a given fieldnorm twice");
  EXPECT_DEATH(writer.record(3, Field{0}, 1), "Cannot register a given fieldnorm twice");
}

TEST(FieldNormsWriterTest, MappingReordersTheBytes) {
  FieldNormsWriter writer = FieldNormsWriter::for_schema(mixed_schema());
  for (DocId doc = 0; doc < 3; ++doc) writer.record(doc, Field{0}, doc + 1);
  // Entry n names the old document that becomes document n. New document 0 takes the norm of old
  // document 2, which is 3, and so the bytes come out reversed.
  const std::vector<DocId> new_to_old{2, 1, 0};
  WrittenFile file;
  std::move(writer).serialize(std::move(file.serializer), std::span<const DocId>(new_to_old));
  EXPECT_EQ(section_bytes(file.open().get_field(Field{0}).value()), (std::vector<uint8_t>{3, 2, 1}));
}

TEST(FieldNormsWriterTest, SchemaWithoutNormsWritesAFileWithoutSections) {
  SchemaBuilder builder;
  builder.add_field({"id", FieldType::u64({.indexed = true})});
  FieldNormsWriter writer = FieldNormsWriter::for_schema(std::move(builder).build());
  // The field is indexed but does not ask for norms, so this record leaves no trace in the file.
  writer.record(0, Field{0}, 1);
  WrittenFile file;
  std::move(writer).serialize(std::move(file.serializer), std::nullopt);
  EXPECT_EQ(file.sink->bytes, (std::vector<uint8_t>{0x80, 1, 0, 0, 0}));  // an empty section table
  EXPECT_FALSE(file.open().get_field(Field{0}).has_value());
}

TEST(FieldNormReaderTest, ConstantReaderAnswersEveryDocument) {
  // A constant reader returns the length it was given, 1000, and not the 984 of its id. It does
  // not check the document against its count either: 10 and TERMINATED get the same answer.
  const FieldNormReader reader = FieldNormReader::constant(10, 1000);
  EXPECT_EQ(reader.num_docs(), 10u);
  for (DocId doc : {0u, 9u, 10u, TERMINATED}) {
    EXPECT_EQ(reader.fieldnorm_id(doc), 87);
    EXPECT_EQ(reader.fieldnorm(doc), 1000u);
  }
}

TEST(FieldNormReaderTest, DocumentsPastTheSectionHaveIdZero) {
  // A section is just one id byte per document without a header, so two bytes mean two documents.
  const FieldNormReader reader = FieldNormReader::open(FileSlice::from_bytes({4, 9}));
  EXPECT_EQ(reader.num_docs(), 2u);
  EXPECT_EQ(reader.fieldnorm_id(1), 9);
  for (DocId doc : {2u, 1000u, TERMINATED}) {
    EXPECT_EQ(reader.fieldnorm_id(doc), 0);
    EXPECT_EQ(reader.fieldnorm(doc), 0u);
  }
}

TEST(FieldNormReaderTest, DamagedFileIsAnError) {
  // Both damaged files are refused when opened, before a field is asked for.
  EXPECT_THROW((void)FieldNormReaders::open(FileSlice::from_bytes({0x85, 9, 0, 0, 0})), KerrixError);
  EXPECT_THROW((void)FieldNormReaders::open(FileSlice::from_bytes({1, 2})), KerrixError);
}

}  // namespace
}  // namespace kerrix
