// Random documents over every field type written by the segment writer and read back
// through the segment reader, against a reference built here from the documents.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "kerrix/schema/stored_document.h"
#include "segment_test_support.h"

namespace kerrix {
namespace {

using testing::Posting;
using testing::read_postings;
using testing::TempIndex;
using testing::write_segment;

// Values double as field ids, so the order must match the add_field calls in every_type_schema().
enum : uint32_t { kBasic, kFreq, kPosition, kStoredText, kJson, kFacet, kU64, kI64, kF64, kDate, kBytes, kIp, kBool };

Schema every_type_schema() {
  SchemaBuilder builder;
  const auto text = [](IndexRecordOption record) {
    // The raw tokenizer turns each value into exactly one token, which lets the reference use the
    // whole word as the term.
    return FieldType::text({.indexing = TextFieldIndexing{.record = record, .tokenizer = "raw"}, .stored = true});
  };
  builder.add_field({"basic", text(IndexRecordOption::Basic)});
  builder.add_field({"freq", text(IndexRecordOption::WithFreqs)});
  builder.add_field({"position", text(IndexRecordOption::WithFreqsAndPositions)});
  // Not indexed, so it has no reference postings; its values are checked through the store alone.
  builder.add_field({"stored_text", FieldType::text({.stored = true, .fast = FastFieldTextOptions::flag(true)})});
  builder.add_field({"json", FieldType::json_object({.stored = true, .indexing = TextFieldIndexing{.tokenizer = "raw"}})});
  builder.add_field({"facet", FieldType::facet({.stored = true})});
  // Fieldnorms are switched on for the three numeric fields, and the norm comparison below relies
  // on that.
  const NumericOptions numeric{.indexed = true, .fieldnorms = true, .fast = true, .stored = true};
  builder.add_field({"u64", FieldType::u64(numeric)});
  builder.add_field({"i64", FieldType::i64(numeric)});
  builder.add_field({"f64", FieldType::f64(numeric)});
  builder.add_field({"date", FieldType::date({.indexed = true, .fast = true, .stored = true})});
  builder.add_field({"bytes", FieldType::bytes({.indexed = true, .stored = true})});
  builder.add_field({"ip", FieldType::ip_addr({.stored = true, .indexed = true})});
  builder.add_field({"bool", FieldType::boolean({.indexed = true, .stored = true})});
  return std::move(builder).build();
}

// What the index should answer, built without the writer: postings with full frequencies and
// positions, which the test cuts down later to what each field records.
struct Reference {
  std::map<std::string, std::vector<Posting>> postings;  // by term bytes
  std::map<std::pair<uint32_t, DocId>, uint32_t> norms;   // values or tokens of (field, doc)
  void add(const Term& term, DocId doc, uint32_t position) {
    auto& list = postings[term.as_bytes()];
    // Only the last posting is compared, so documents must be added in ascending order. "red"
    // twice in document 4, at positions 0 and 2, gives the single posting {4, 2, {0, 2}}.
    if (list.empty() || list.back().doc != doc) list.push_back({doc, 0, {}});
    ++list.back().term_freq;
    list.back().positions.push_back(position);
  }
};

TEST(SegmentRoundTripTest, RandomDocumentsOfEveryFieldType) {
  TempIndex temp(every_type_schema());
  // A fixed seed gives the same documents in every run. An added or moved draw shifts all the
  // values after it.
  std::mt19937_64 rng(2024);
  const std::vector<std::string> words{"red", "green", "blue", "fn", "let", "mut", "impl"};
  auto word = [&] { return words[rng() % words.size()]; };
  std::vector<OwnedDocument> documents;
  Reference reference;
  for (DocId doc = 0; doc < 2'000; ++doc) {
    OwnedDocument document;
    for (uint32_t field : {kBasic, kFreq, kPosition}) {
      uint32_t position = 0;
      // Zero, one or two values, so empty fields and repeated words within a document both occur.
      for (uint64_t n = rng() % 3; n > 0; --n) {
        const std::string text = word();
        document.add_text(Field{field}, text);
        reference.add(Term::from_field_text(Field{field}, text), doc, position);
        position += 2;  // one token per value, then the gap
        ++reference.norms[{field, doc}];
      }
    }
    if (rng() % 2) document.add_text(Field{kStoredText}, word());
    if (rng() % 2) {
      OwnedObject inner;
      const std::string color = word();
      inner.insert("color", OwnedValue::str(color));
      // Ranges from -2 to 2, which covers negative numbers in the JSON term encoding.
      const int64_t size = static_cast<int64_t>(rng() % 5) - 2;
      inner.insert("size", OwnedValue::i64(size));
      OwnedObject object;
      object.insert("attrs", OwnedValue::object(inner));
      document.add(Field{kJson}, OwnedValue::object(object));
      Term text = Term::from_field_type_and_bytes(Field{kJson}, Type::Json, {});
      // A JSON term holds the path, with its parts joined by \x01, then \0, a type letter and the
      // value. The explicit length 13 (5 + 1 + 5 + 1 + 1) keeps the embedded \0 from ending the
      // string. The literal is split because the c of "color" is a hex digit and would be read as
      // part of the \x01 escape.
      text.append_bytes(std::string("attrs\x01" "color\0s", 13) + color);
      reference.add(text, doc, 0);
      Term number = Term::from_field_type_and_bytes(Field{kJson}, Type::Json, {});
      // Same layout with 5 + 1 + 4 + 1 + 1 = 12 bytes and the letter for a signed integer.
      number.append_bytes(std::string("attrs\x01" "size\0i", 12));
      // The signed value is mapped to unsigned and appended big-endian, as the term bytes expect
      // it.
      number.append_u64_be(i64_to_u64(size));
      reference.add(number, doc, 0);
    }
    if (rng() % 2) {
      // Facets are compared only through the stored documents; no reference postings are kept for
      // them.
      const Facet facet = Facet::from_text("/lang/" + word());
      document.add(Field{kFacet}, OwnedValue::facet(facet));
    }
    // About a third of the documents get no u64, which leaves gaps in the column and norms of 0 to
    // check.
    if (rng() % 3) {
      const uint64_t value = rng() % 50;
      document.add(Field{kU64}, OwnedValue::u64(value));
      reference.add(Term::from_field_u64(Field{kU64}, value), doc, 0);
      ++reference.norms[{kU64, doc}];
    }
    const int64_t i = static_cast<int64_t>(rng() % 21) - 10;
    document.add(Field{kI64}, OwnedValue::i64(i));
    reference.add(Term::from_field_i64(Field{kI64}, i), doc, 0);
    ++reference.norms[{kI64, doc}];
    // Halves from -2.0 to 2.0 are exact in binary, so equality comparison is reliable.
    const double f = static_cast<double>(static_cast<int64_t>(rng() % 9) - 4) / 2;
    document.add(Field{kF64}, OwnedValue::f64(f));
    reference.add(Term::from_field_f64(Field{kF64}, f), doc, 0);
    ++reference.norms[{kF64, doc}];
    // Whole microseconds within two seconds of the epoch on either side, negative timestamps
    // included; a finer value would not survive the round trip through the store.
    const auto date = kerrix_common::DateTime::from_timestamp_nanos(
        (static_cast<int64_t>(rng() % 4'000'000) - 2'000'000) * 1'000);  // the store keeps microseconds
    document.add(Field{kDate}, OwnedValue::date(date));
    reference.add(Term::from_field_date(Field{kDate}, date), doc, 0);
    const std::string bytes = word();
    document.add(Field{kBytes}, OwnedValue::bytes(bytes));
    reference.add(Term::from_field_type_and_bytes(Field{kBytes}, Type::Bytes, bytes), doc, 0);
    const Ipv6Addr ip = ipv4_mapped(10, 0, 0, static_cast<uint8_t>(rng() % 4));
    document.add(Field{kIp}, OwnedValue::ip_addr(ip));
    reference.add(Term::from_field_ip_addr(Field{kIp}, ip), doc, 0);
    const bool flag = rng() % 2 == 0;
    document.add(Field{kBool}, OwnedValue::boolean(flag));
    reference.add(Term::from_field_bool(Field{kBool}, flag), doc, 0);
    documents.push_back(document);
  }
  const SegmentReader reader = SegmentReader::open(write_segment(temp.index, documents).segment);
  ASSERT_EQ(reader.max_doc(), 2'000u);

  for (const auto& [bytes, expected] : reference.postings) {
    const Term term = Term::from_field_type_and_bytes(Field{0}, Type::Str, {});
    Term copy = term;
    // The reference key is the complete term, field id included. It replaces the bytes of the
    // placeholder term, and copy.field() then gives the real field.
    copy.mutable_bytes() = bytes;
    std::vector<Posting> want = expected;
    // Only indexed fields were added to the reference, so the option is present.
    const IndexRecordOption option = *reader.schema().get_field_entry(copy.field()).field_type.index_record_option();
    for (Posting& posting : want) {
      // Without recorded frequencies the reader reports 1 for each document, however often the
      // word was repeated.
      if (option == IndexRecordOption::Basic) posting.term_freq = 1;
      if (option != IndexRecordOption::WithFreqsAndPositions) posting.positions.clear();
    }
    EXPECT_EQ(read_postings(reader, copy), want) << copy.debug_string();
  }
  for (uint32_t field : {kBasic, kFreq, kPosition, kU64, kI64, kF64}) {
    const FieldNormReader norms = reader.get_fieldnorms_reader(Field{field});
    for (DocId doc = 0; doc < reader.max_doc(); ++doc) {
      const auto known = reference.norms.find({field, doc});
      // A document without a value has no entry in the map and must read as norm 0. Counts here
      // stay at two or below, small enough to be stored exactly.
      EXPECT_EQ(norms.fieldnorm(doc), known == reference.norms.end() ? 0 : known->second) << field << " " << doc;
    }
  }
  const StoreReader store = reader.get_store_reader(10);
  const auto u64s = reader.fast_fields().u64_lenient_for_type(std::nullopt, "u64");
  ASSERT_TRUE(u64s.has_value());
  for (DocId doc = 0; doc < reader.max_doc(); ++doc) {
    const OwnedDocument stored = deserialize_document(store.get_document_bytes(doc).as_slice());
    // The sizes must be equal before the loop below indexes both lists by k. Values are expected
    // in the order they were added.
    ASSERT_EQ(stored.field_values().size(), documents[doc].field_values().size()) << doc;
    for (size_t k = 0; k < stored.field_values().size(); ++k) {
      ASSERT_EQ(stored.field_values()[k].first, documents[doc].field_values()[k].first);
      ASSERT_EQ(stored.field_values()[k].second, documents[doc].field_values()[k].second)
          << doc << " field " << stored.field_values()[k].first.id;
    }
    const OwnedValue* value = documents[doc].first(Field{kU64});
    const auto rows = u64s->first.index.value_row_ids(doc);
    // A missing value is an empty row range, not a default value, so rows.start may be read only
    // when the document has a u64.
    ASSERT_EQ(rows.end - rows.start, value != nullptr ? 1u : 0u) << doc;
    if (value != nullptr) EXPECT_EQ(u64s->first.values->get_val(rows.start), *value->as_u64());
  }
}

}  // namespace
}  // namespace kerrix
