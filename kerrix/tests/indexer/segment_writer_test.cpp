/*
 * Checks what one segment writer puts on disk and how it budgets its memory. The content cases
 * feed documents to `write_segment`, open the finished segment with a `SegmentReader` and compare
 * norms, postings, stored bytes and columns, while the failure cases drive `SegmentWriter`
 * directly and compare error kinds or texts. The sorting cases add an index setting that reorders
 * documents by field `n`, so their expectations translate between the order of adding (old ids)
 * and the order in the segment (new ids). Tests share the schema and the field constants but no
 * index: those that need one build their own.
 */
#include "kerrix/indexer/segment_writer.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "kerrix/schema/stored_document.h"
#include "segment_test_support.h"

namespace kerrix {
namespace {

using testing::docs_of;
using testing::error_of;
using testing::Posting;
using testing::read_postings;
using testing::TempIndex;
using testing::write_segment;

// Field ids follow the order of the `add_field` calls in `writer_schema`, so these constants and
// that list must change together. A field inserted before `n` would shift the later ids and make
// `kN` address the new field.
constexpr Field kTitle{0};
constexpr Field kN{1};
constexpr Field kStoredN{2};
constexpr Field kWhen{3};
constexpr Field kBody{4};

Schema writer_schema() {
  SchemaBuilder builder;
  builder.add_field({"title", FieldType::text({.indexing = TextFieldIndexing{.record = IndexRecordOption::WithFreqsAndPositions},
                                               .stored = true})});
  builder.add_field({"n", FieldType::u64({.indexed = true, .fieldnorms = true, .fast = true, .stored = true})});
  builder.add_field({"stored_n", FieldType::u64({.stored = true})});
  builder.add_field({"when", FieldType::date({.indexed = true})});
  builder.add_field({"body", FieldType::text({.indexing = TextFieldIndexing{.record = IndexRecordOption::WithFreqs}})});
  return std::move(builder).build();
}

// Copies the record out of the store, so the result does not depend on the temporary store reader
// that produced it.
std::vector<uint8_t> stored_bytes(const SegmentReader& reader, DocId doc) {
  const auto bytes = reader.get_store_reader(0).get_document_bytes(doc);
  return {bytes.as_slice().begin(), bytes.as_slice().end()};
}

TEST(TermTableCapacityTest, LargestPowerOfTwoUnderAThirdOfTheBudget) {
  // A slot takes 8 bytes and the table must stay strictly below a third of the budget. For 49,154
  // the third is 16,384 whole bytes, exactly the size of 2,048 slots, so 1,024 is chosen; one byte
  // more gives 16,385 and 2,048 slots. The last rows show the ceiling: even 2^40 gets 524,288
  // slots.
  const std::vector<std::pair<uint64_t, size_t>> cases{
      {24'579, 1'024},       {49'154, 1'024},       {49'155, 2'048},         {98'307, 4'096},
      {786'434, 16'384},     {12'582'914, 262'144}, {12'582'915, 524'288},   {16'666'666, 524'288},
      {uint64_t{1} << 40, 524'288}};
  for (const auto& [budget, capacity] : cases) EXPECT_EQ(term_table_capacity(budget), capacity) << budget;
}

TEST(SegmentWriterTest, TooSmallBudgetFailsBeforeAnyFileExists) {
  TempIndex temp(writer_schema());
  // One byte below the smallest accepted budget: a third of 24,578 is 8,192, which 1,024 slots of
  // 8 bytes would fill completely.
  const KerrixError error = error_of([&] { (void)SegmentWriter::for_segment(24'578, temp.index.new_segment()); });
  EXPECT_EQ(error.kind(), KerrixError::Kind::InvalidArgument);
  EXPECT_EQ(*error.text(),
               "per thread memory budget (=24578) is too small. Raise the memory budget or lower the number of "
               "threads.");
  // The folder is listed before the successful writers below are made, so any extra name here must
  // come from the failed call. The two expected files belong to the index itself.
  std::set<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(temp.dir.path())) {
    files.insert(entry.path().filename().string());
  }
  EXPECT_EQ(files, (std::set<std::string>{".managed.json", "meta.json"}));
  const SegmentWriter smallest = SegmentWriter::for_segment(24'579, temp.index.new_segment());
  EXPECT_EQ(smallest.memory().term_table_slots, 1'024u);
  const SegmentWriter largest = SegmentWriter::for_segment(16'666'666, temp.index.new_segment());
  EXPECT_EQ(largest.memory().term_table_slots, 524'288u);
}

TEST(SegmentWriterTest, UnknownAnalyzerNamesTheField) {
  // Creating the index with an unregistered tokenizer name has to succeed, because that happens
  // outside `error_of`; the name is looked up when a writer is made for a segment.
  SchemaBuilder builder;
  builder.add_field({"code", FieldType::text({.indexing = TextFieldIndexing{.tokenizer = "nope"}})});
  TempIndex temp(std::move(builder).build());
  const KerrixError error = error_of([&] { (void)SegmentWriter::for_segment(testing::kBudget, temp.index.new_segment()); });
  EXPECT_EQ(error.kind(), KerrixError::Kind::SchemaError);
  EXPECT_EQ(*error.text(), "Error getting tokenizer for field: code");
}

// Slots of a table that starts with `capacity` and doubles before an insert into a half-full table.
size_t predicted_slots(size_t capacity, size_t num_keys) {
  // `len` is the number of keys already present when the next one arrives. From 1,024 slots, the
  // 513th key finds 512 present, 2 * 512 reaches the capacity, and the table grows to 2,048;
  // exactly 512 keys still fit in 1,024.
  for (size_t len = 0; len < num_keys; ++len) {
    if (2 * len >= capacity) capacity *= 2;
  }
  return capacity;
}

TEST(SegmentWriterTest, MemoryUsageIsTheSumOfItsParts) {
  TempIndex temp(writer_schema());
  SegmentWriter writer = SegmentWriter::for_segment(24'579, temp.index.new_segment());
  std::mt19937 rng(7);
  // Repeated values share one term, so the table grows with the distinct values of `n`, not with
  // the documents. The values of `stored_n` are left out because an unindexed field adds no terms.
  std::set<uint64_t> keys;
  for (int doc = 0; doc < 3'000; ++doc) {
    OwnedDocument document;
    const uint64_t value = rng() % 5'000;
    keys.insert(value);
    document.add(kN, OwnedValue::u64(value));
    document.add(kStoredN, OwnedValue::u64(rng()));
    writer.add_document({static_cast<Opstamp>(doc), document});
    // Compares after documents 499, 999 and so on up to 2,999, which is six times, so the sums are
    // tested at several fill levels of the same writer.
    if (doc % 500 != 499) continue;
    const SegmentWriterMemory memory = writer.memory();
    EXPECT_EQ(memory.term_table_slots, predicted_slots(1'024, keys.size()));
    EXPECT_GE(memory.arena_pages, 2u);
    EXPECT_GE(memory.fieldnorms, size_t(doc + 1));
    EXPECT_GT(memory.columnar, 0u);
    // The reserved total counts whole allocations: 8 bytes per slot, 1 MiB per arena page, plus
    // what the columns, norms and store block report. A new kind of buffer in the writer has to be
    // added to this sum as well.
    EXPECT_EQ(memory.reserved(), 8 * memory.term_table_slots + (uint64_t{1} << 20) * memory.arena_pages +
                                     memory.columnar + memory.fieldnorms + memory.store_block);
    // The slot table counts as used in full, even where slots are empty, and the norms add at
    // least one byte per document. That makes a lower bound, with the reserved total as the upper
    // one.
    EXPECT_GE(memory.used, 8 * memory.term_table_slots + doc + 1);
    EXPECT_LE(memory.used, memory.reserved());
  }
}

TEST(SegmentWriterTest, DocumentWithoutValues) {
  TempIndex temp(writer_schema());
  const auto written = write_segment(temp.index, {OwnedDocument{}});
  // `write_segment` hands out opstamps from 100 upwards in the order of the documents; the sorting
  // test below relies on the same numbering.
  EXPECT_EQ(written.opstamps, (std::vector<Opstamp>{100}));
  const SegmentReader reader = SegmentReader::open(written.segment);
  EXPECT_EQ(reader.max_doc(), 1u);
  EXPECT_EQ(stored_bytes(reader, 0), (std::vector<uint8_t>{0x80}));
  // A document without a value for a field still gets a norm entry, with id 0. Without it the
  // norms of later documents would no longer line up with their ids.
  for (const Field field : {kTitle, kN}) EXPECT_EQ(reader.get_fieldnorms_reader(field).fieldnorm_id(0), 0) << field.id;
}

TEST(SegmentWriterTest, TextValues) {
  TempIndex temp(writer_schema());
  OwnedDocument number_in_text;
  // A number in a text field is passed over without an error: document 0 ends up with norm 0, and
  // the total of 5 tokens at the end comes from document 1 alone.
  number_in_text.add(kTitle, OwnedValue::u64(5));
  OwnedDocument two_texts;
  two_texts.add_text(kTitle, "a b c");
  // The `n` value stands between the two titles to show that values of one field are indexed
  // together even when they are not adjacent in the document.
  two_texts.add(kN, OwnedValue::u64(1));
  two_texts.add_text(kTitle, "d e");
  const auto written = write_segment(temp.index, {number_in_text, two_texts});
  const SegmentReader reader = SegmentReader::open(written.segment);
  const FieldNormReader norms = reader.get_fieldnorms_reader(kTitle);
  EXPECT_EQ(norms.fieldnorm_id(0), 0);
  EXPECT_EQ(norms.fieldnorm(1), 5u);
  // A second value of the same field starts after a gap of one position: "c" is at 2 and "d" at 4,
  // so the phrase "c d" cannot match across the two values. The gap is not a token, so the norm
  // stays at 5.
  const std::vector<std::pair<std::string, uint32_t>> positions{{"a", 0}, {"b", 1}, {"c", 2}, {"d", 4}, {"e", 5}};
  for (const auto& [token, position] : positions) {
    EXPECT_EQ(read_postings(reader, Term::from_field_text(kTitle, token)),
              (std::vector<Posting>{{1, 1, {position}}}))
        << token;
  }
  EXPECT_EQ(reader.inverted_index(kTitle)->total_num_tokens(), 5u);
}

TEST(SegmentWriterTest, DatesAreIndexedInWholeSecondsTowardZero) {
  TempIndex temp(writer_schema());
  OwnedDocument document;
  // Minus 1.5 seconds separates the two ways of rounding: toward zero gives -1 second, while
  // rounding down would give -2.
  document.add(kWhen, OwnedValue::date(kerrix_common::DateTime::from_timestamp_nanos(-1'500'000'000)));
  const SegmentReader reader = SegmentReader::open(write_segment(temp.index, {document}).segment);
  std::string minus_one_second;
  // Builds the dictionary key by hand: the mapped value as eight bytes, the highest byte first, so
  // that comparing keys byte by byte orders them like the numbers.
  for (int shift = 56; shift >= 0; shift -= 8) {
    minus_one_second.push_back(static_cast<char>(i64_to_u64(-1'000'000'000) >> shift));
  }
  const auto info = reader.inverted_index(kWhen)->terms().get(minus_one_second);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->doc_freq, 1u);
  // A single term shows that the exact nanosecond value was not indexed next to the rounded one.
  EXPECT_EQ(reader.inverted_index(kWhen)->terms().num_terms(), 1u);
}

TEST(SegmentWriterTest, WrongValueKinds) {
  TempIndex temp(writer_schema());
  SegmentWriter writer = SegmentWriter::for_segment(testing::kBudget, temp.index.new_segment());
  OwnedDocument indexed;
  // Text is not converted, even when it spells a number: an indexed field refuses the whole
  // document.
  indexed.add_text(kN, "7");
  const KerrixError error = error_of([&] { writer.add_document({1, indexed}); });
  EXPECT_EQ(error.kind(), KerrixError::Kind::SchemaError);
  EXPECT_EQ(*error.text(), "Expected a U64 for field \"n\"");

  OwnedDocument stored_only;
  // The same mismatch is accepted where the field is just stored. The text comes back unchanged
  // and no term is made from it.
  stored_only.add_text(kStoredN, "7");
  const auto written = write_segment(temp.index, {stored_only});
  const SegmentReader reader = SegmentReader::open(written.segment);
  EXPECT_EQ(deserialize_document(stored_bytes(reader, 0)), stored_only);
  EXPECT_EQ(reader.inverted_index(kStoredN)->terms().num_terms(), 0u);
}

TEST(SegmentWriterTest, UnsupportedJsonLeafStopsTheDocument) {
  SchemaBuilder builder;
  builder.add_field({"attrs", FieldType::json_object({.indexing = TextFieldIndexing{}})});
  TempIndex temp(std::move(builder).build());
  SegmentWriter writer = SegmentWriter::for_segment(testing::kBudget, temp.index.new_segment());
  const std::vector<std::pair<OwnedValue, std::string>> cases{
      {OwnedValue::bytes("x"), "Bytes"}, {OwnedValue::facet(Facet::from_text("/a")), "Facet"},
      {OwnedValue::ip_addr(ipv4_mapped(1, 2, 3, 4)), "IP address"}};
  // One writer receives the failing documents in turn, so an earlier failure must not change how
  // the next one is reported.
  for (const auto& [leaf, what] : cases) {
    OwnedObject object;
    object.insert("k", leaf);
    OwnedDocument document;
    document.add(Field{0}, OwnedValue::object(object));
    EXPECT_EQ(*error_of([&] { writer.add_document({1, document}); }).text(),
              "not implemented: " + what + " support in dynamic fields is not yet implemented");
  }
  // A bare number is not an object at all, so it fails the type check of the field and not the
  // check of the leaves inside an object.
  OwnedDocument leaf;
  leaf.add(Field{0}, OwnedValue::u64(1));
  EXPECT_EQ(*error_of([&] { writer.add_document({1, leaf}); }).text(), "Expected a Json for field \"attrs\"");
}

TEST(DocIdMappingTest, InverseList) {
  // The list is indexed by new id and holds old ids: new 0 was old 1, new 1 was old 2, new 2 was
  // old 0. Turned around, old 0 becomes 2, old 1 becomes 0 and old 2 becomes 1.
  const DocIdMapping mapping = DocIdMapping::from_new_id_to_old_id({1, 2, 0});
  EXPECT_EQ(std::vector<DocId>(mapping.old_to_new().begin(), mapping.old_to_new().end()), (std::vector<DocId>{2, 0, 1}));
  EXPECT_EQ(mapping.get_new_doc_id(0), 2u);
  EXPECT_TRUE(DocIdMapping::from_new_id_to_old_id({}).old_to_new().empty());
}

// `keys` is indexed by old id, with no value for a document that lacks `n`; `new_to_old` is the
// expected order, indexed by new id.
struct SortCase {
  Order order;
  std::vector<std::optional<uint64_t>> keys;
  std::vector<DocId> new_to_old;
};

TEST(SortedSegmentTest, EveryPartFollowsTheNewOrder) {
  // Equal keys keep the order of adding in both directions. Descending {5, 3, 3} therefore gives
  // {0, 1, 2}, not the reverse of the ascending result, which would be {0, 2, 1}. Documents that
  // all lack the key stay where they were.
  const std::vector<SortCase> cases{{Order::Asc, {5, 3, 3}, {1, 2, 0}},
                                    {Order::Desc, {5, 3, 3}, {0, 1, 2}},
                                    {Order::Asc, {std::nullopt, std::nullopt, std::nullopt}, {0, 1, 2}}};
  for (const SortCase& sort : cases) {
    TempIndex temp(writer_schema(), IndexSettings{.sort_by_field = IndexSortByField{"n", sort.order}});
    std::vector<OwnedDocument> documents;
    for (size_t old_doc = 0; old_doc < sort.keys.size(); ++old_doc) {
      OwnedDocument document;
      if (sort.keys[old_doc]) document.add(kN, OwnedValue::u64(*sort.keys[old_doc]));
      // Old document i has i + 1 title tokens, all "w", and its own token "t<i>".
      document.add_text(kTitle, fmt::format("t{}", old_doc));
      for (size_t k = 0; k < old_doc; ++k) document.add_text(kTitle, "w");
      documents.push_back(document);
    }
    const auto written = write_segment(temp.index, documents);
    const SegmentReader reader = SegmentReader::open(written.segment);
    const FieldNormReader norms = reader.get_fieldnorms_reader(kTitle);
    const StoreReader store = reader.get_store_reader(0);
    auto column = reader.fast_fields().u64_lenient_for_type(std::nullopt, "n");
    for (DocId new_doc = 0; new_doc < sort.new_to_old.size(); ++new_doc) {
      const DocId old_doc = sort.new_to_old[new_doc];
      // Opstamps move with their documents: the ascending case expects 101, 102, 100.
      EXPECT_EQ(written.opstamps[new_doc], 100 + old_doc);
      const auto bytes = store.get_document_bytes(new_doc);
      EXPECT_EQ(deserialize_document(bytes.as_slice()), documents[old_doc]);
      EXPECT_EQ(norms.fieldnorm(new_doc), old_doc + 1);
      EXPECT_EQ(docs_of(read_postings(reader, Term::from_field_text(kTitle, fmt::format("t{}", old_doc)))),
                (std::vector<DocId>{new_doc}));
      // The column is required just for documents that have a key, so the case without any keys
      // makes no claim about whether a column exists.
      if (sort.keys[old_doc]) {
        ASSERT_TRUE(column.has_value());
        const auto rows = column->first.index.value_row_ids(new_doc);
        ASSERT_EQ(rows.end - rows.start, 1u);
        EXPECT_EQ(column->first.values->get_val(rows.start), *sort.keys[old_doc]);
      }
    }
    // Sorting goes through a temporary store, which is uncompressed while the final one uses Lz4.
    // It is expected in the third case too, where sorting changes nothing, so it depends on the
    // setting and not on the outcome.
    const StoreReader temp_store =
        StoreReader::open(written.segment.open_read(SegmentComponent::TempStore), 0);
    EXPECT_EQ(temp_store.decompressor(), Compressor::None);
    EXPECT_EQ(store.decompressor(), Compressor::Lz4);
  }
}

TEST(SortedSegmentTest, TemporaryStoreUsesBlocksOf16000Bytes) {
  TempIndex temp(writer_schema(), IndexSettings{.sort_by_field = IndexSortByField{"n", Order::Asc},
                                                .docstore_compression = Compressor::Lz4,
                                                .docstore_blocksize = 100'000});
  std::vector<OwnedDocument> documents;
  for (uint64_t i = 0; i < 60; ++i) {
    OwnedDocument document;
    // Keys fall from 60 to 1, so ascending order reverses the documents.
    document.add(kN, OwnedValue::u64(60 - i));
    // With 990 title bytes and 8 more per document, 17 documents exceed 16,000, so the 60
    // documents need several temporary blocks.
    document.add_text(kTitle, std::string(990, 'x'));
    documents.push_back(document);
  }
  const auto written = write_segment(temp.index, documents);
  std::vector<size_t> sizes;
  for (const auto& document : documents) {
    std::vector<uint8_t> bytes;
    serialize_document(document, temp.index.schema(), bytes);
    sizes.push_back(bytes.size());
  }
  // The rule of the store: a block closes once its length plus 8 per document passes 16,000.
  std::vector<uint32_t> expected_ends;
  size_t length = 0;
  uint32_t count = 0;
  for (size_t i = 0; i < sizes.size(); ++i) {
    length += sizes[i];
    ++count;
    // The test comes after the document is added, so the one that passes the limit still belongs
    // to the block it closes. Blocks can therefore be longer than the limit.
    if (length + 8 * count > kTempStoreBlockSize) {
      // Ends are exclusive, one past the last document, to match `doc_end` of the checkpoints.
      expected_ends.push_back(static_cast<uint32_t>(i + 1));
      length = 0;
      count = 0;
    }
  }
  // The last block may close without reaching the limit; when the previous one closed exactly at
  // the last document, nothing is left to add.
  if (count > 0) expected_ends.push_back(static_cast<uint32_t>(sizes.size()));
  const StoreReader temp_store = StoreReader::open(written.segment.open_read(SegmentComponent::TempStore), 0);
  std::vector<uint32_t> ends;
  for (const Checkpoint& checkpoint : temp_store.skip_index().checkpoints()) ends.push_back(checkpoint.doc_end);
  EXPECT_EQ(ends, expected_ends);
  const StoreReader store = StoreReader::open(written.segment.open_read(SegmentComponent::Store), 0);
  EXPECT_EQ(store.skip_index().checkpoints().size(), 1u);  // the settings' 100,000-byte blocks
}

}  // namespace
}  // namespace kerrix
