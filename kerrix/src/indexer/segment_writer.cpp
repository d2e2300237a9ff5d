/*
 * Builds one segment in memory from documents added one by one, then writes it out. add_document
 * passes values to the fast fields, groups them by field for index_field, and puts the document in
 * the store. index_field builds terms in the shared term_ buffer and hands them to the field's
 * postings writer; those writers all fill one context_, a term hash map plus an arena. Doc ids
 * follow arrival order, and a sorted index is remapped only in finalize, which consumes the
 * writer. There the field norms go first, because writing the postings reads them back.
 */
#include "kerrix/indexer/segment_writer.h"

#include <fmt/format.h>

#include <algorithm>
#include <numeric>

#include "kerrix/kerrix_error.h"
#include "kerrix/schema/term.h"
#include "kerrix/store/store_reader.h"
#include "kerrix/tokenizer/facet_tokenizer.h"
#include "kerrix/tokenizer/pre_tokenized_stream.h"
#include "kerrix_common/endian.h"
#include "logging/log.h"

namespace kerrix {
namespace {

constexpr std::string_view kSegmentWriterLogTarget = "kerrix::indexer::segment_writer";
constexpr size_t kJsonKeyHeaderLen = Term::kHeaderLen + 4;  // field, 'j', unordered path id

// The static kNone gives the other field kinds something to return by reference that outlives the
// call.
const std::optional<TextFieldIndexing>& text_indexing(const FieldType& type) {
  static const std::optional<TextFieldIndexing> kNone;
  if (type.kind() == FieldKind::Text) return type.as<TextOptions>().indexing;
  if (type.kind() == FieldKind::JsonObject) return type.as<JsonObjectOptions>().indexing;
  return kNone;
}

[[noreturn]] void expected(Type type, const FieldEntry& entry) {
  throw KerrixError::schema_error(fmt::format("Expected a {} for field \"{}\"", type_name(type), entry.name));
}

// Needs at least four bytes, as span indexing does not check. The bytes 00 00 01 02 give 258.
uint32_t load_u32_be(std::span<const uint8_t> bytes) {
  return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
}

}  // namespace

// Picks the largest power of two from 2^19 down to 2^10 whose slots, at 8 bytes each, take less
// than a third of the budget. For 3,000,000 the limit is 1,000,000: 2^17 slots need 1,048,576 and
// fail, 2^16 need 524,288 and are chosen. Budgets below 24,579 fit not even 2^10 slots and throw.
size_t term_table_capacity(uint64_t memory_budget) {
  for (int k = 19; k >= 10; --k) {
    if (8 * (uint64_t{1} << k) < memory_budget / 3) return size_t{1} << k;
  }
  throw KerrixError::invalid_argument(
      fmt::format("per thread memory budget (={}) is too small. Raise the memory budget or lower the number of threads.",
                  memory_budget));
}

// Wraps the sort order of the columns as a mapping. The position in the vector is the new id and
// the value the old one, so [2, 0, 1] makes old document 2 the new document 0.
DocIdMapping sorted_doc_id_mapping(const IndexSortByField& sort, const Schema& schema,
                                   const kerrix_columnar::ColumnarWriter& columns, DocId max_doc) {
  if (std::ranges::none_of(schema.fields(), [&](const FieldEntry& entry) { return entry.name == sort.field; })) {
    throw KerrixError::invalid_argument(fmt::format("field to sort index by not found: \"{}\"", sort.field));
  }
  std::vector<DocId> new_to_old = columns.sort_order(sort.field, max_doc, sort.order == Order::Desc);
  // No value of the field in the segment: the arrival order.
  if (new_to_old.size() != max_doc) {
    // iota overwrites the whole vector, so a partial order would be dropped as well, not just
    // extended.
    new_to_old.resize(max_doc);
    std::iota(new_to_old.begin(), new_to_old.end(), DocId{0});
  }
  return DocIdMapping::from_new_id_to_old_id(std::move(new_to_old));
}

// A slot counts 8 bytes, as in term_table_capacity, and an arena page counts 1 MiB. For 524,288
// slots and 2 pages that is 4,194,304 + 2,097,152 = 6,291,456 bytes, before columns, field norms
// and store block are added.
uint64_t SegmentWriterMemory::reserved() const {
  return 8 * uint64_t{term_table_slots} + (uint64_t{1} << 20) * arena_pages + columnar + fieldnorms + store_block;
}

// postings_writers and analyzers are indexed by field id later, so both need one entry per schema
// field, in schema order. Members are initialised in the order of their declaration: schema_ must
// stay declared ahead of serializer_, which moves the parameter it reads from, and ahead of
// fieldnorms_, which uses it.
SegmentWriter::SegmentWriter(SegmentSerializer serializer, std::vector<std::unique_ptr<PostingsWriter>> postings_writers,
                             std::vector<TextAnalyzer> analyzers, size_t table_capacity, FastFieldsWriter fast_fields)
    : schema_(serializer.segment().schema()),
      context_{kerrix_stacker::ArenaHashMap::with_capacity(table_capacity), kerrix_stacker::MemoryArena()},
      postings_writers_(std::move(postings_writers)),
      serializer_(std::move(serializer)),
      fast_fields_(std::move(fast_fields)),
      fieldnorms_(FieldNormsWriter::for_schema(schema_)),
      analyzers_(std::move(analyzers)),
      term_(Term::with_capacity(16)) {
  doc_opstamps_.reserve(1000);
}

// The capacity is computed first, so a budget that is too small throws before a serializer is
// created. index and schema are reached through serializer, so every use of them has to come
// before serializer is moved in the return statement.
SegmentWriter SegmentWriter::for_segment(uint64_t memory_budget, Segment segment) {
  const size_t table_capacity = term_table_capacity(memory_budget);
  SegmentSerializer serializer = SegmentSerializer::for_segment(std::move(segment), /*in_merge=*/false);
  const Index& index = serializer.segment().index();
  const Schema& schema = index.schema();
  std::vector<std::unique_ptr<PostingsWriter>> postings_writers;
  for (const FieldEntry& entry : schema.fields()) postings_writers.push_back(postings_writer_for_field(entry));
  std::vector<TextAnalyzer> analyzers;
  for (const FieldEntry& entry : schema.fields()) {
    const auto& indexing = text_indexing(entry.field_type);
    // A field without text indexing still gets the "default" analyzer, which keeps the vector
    // aligned with the field ids. An unknown tokenizer name thus fails here and not at the first
    // document.
    std::optional<TextAnalyzer> analyzer = index.tokenizers().get(indexing ? indexing->tokenizer : "default");
    if (!analyzer) throw KerrixError::schema_error("Error getting tokenizer for field: " + entry.name);
    analyzers.push_back(std::move(*analyzer));
  }
  FastFieldsWriter fast_fields = FastFieldsWriter::from_schema_and_tokenizer_manager(schema, index.fast_field_tokenizer());
  return SegmentWriter(std::move(serializer), std::move(postings_writers), std::move(analyzers), table_capacity,
                       std::move(fast_fields));
}

// The hash map has an arena of its own besides context_.arena, so the page count adds up both.
SegmentWriterMemory SegmentWriter::memory() const {
  const kerrix_stacker::ArenaHashMap& terms = context_.term_index;
  const kerrix_columnar::ColumnarWriter& columns = fast_fields_.columnar_writer();
  const StoreWriter& store = serializer_.doc_store_writer();
  return SegmentWriterMemory{
      .term_table_slots = terms.capacity(),
      .arena_pages = terms.arena().num_pages() + context_.arena.num_pages(),
      .columnar = columns.mem_usage(),
      .fieldnorms = fieldnorms_.mem_usage(),
      .store_block = store.mem_usage(),
      .used = terms.used_bytes() + context_.arena.used_bytes() + columns.used_bytes() + fieldnorms_.used_bytes() +
              store.used_bytes(),
  };
}

void SegmentWriter::add_document(const AddOperation& operation) {
  const DocId doc = max_doc_;
  const auto& values = operation.document.field_values();
  // All field ids are checked before anything is recorded, because index_field uses them as plain
  // vector indexes.
  for (const auto& [field, value] : values) {
    if (field.id >= schema_.num_fields()) {
      throw KerrixError::invalid_argument(fmt::format("The document's field {} is not in the schema", field.id));
    }
  }
  // finalize looks opstamps up by doc id, so they are pushed in arrival order, one per document.
  doc_opstamps_.push_back(operation.opstamp);
  for (const auto& [field, value] : values) fast_fields_.add_document(doc, field, value);

  std::vector<const std::pair<Field, OwnedValue>*> by_field;
  by_field.reserve(values.size());
  for (const auto& pair : values) by_field.push_back(&pair);
  // The sort brings the values of a field together and must be stable, so that they keep their
  // order in the document. Fields [2, 0, 2] with values a, b, c lead to one call for field 0 with
  // [b] and one for field 2 with [a, c].
  std::ranges::stable_sort(by_field, {}, [](const auto* pair) { return pair->first; });
  std::vector<const OwnedValue*> group;
  for (size_t start = 0; start < by_field.size();) {
    const Field field = by_field[start]->first;
    group.clear();
    size_t end = start;
    for (; end < by_field.size() && by_field[end]->first == field; ++end) group.push_back(&by_field[end]->second);
    index_field(doc, field, group);
    start = end;
  }

  convert_errors([&] { serializer_.doc_store_writer().store(operation.document, schema_); });
  ++max_doc_;
}

// Takes all values a document has for one field in a single call, because one field norm is
// recorded for them together. That norm is the token count for text and the number of values for
// other kinds. A value of the wrong type throws, except in a text field, where it is passed over.
void SegmentWriter::index_field(DocId doc, Field field, std::span<const OwnedValue* const> values) {
  const FieldEntry& entry = schema_.get_field_entry(field);
  const FieldType& type = entry.field_type;
  if (!type.is_indexed()) return;
  PostingsWriter& postings = *postings_writers_[field.id];
  // Field and type are set once per call. The cases below clear and append only the value, so they
  // rely on clear_value keeping this header.
  term_.clear_value();
  term_.set_field_and_type(field, type.value_type());
  uint32_t fieldnorm = static_cast<uint32_t>(values.size());
  switch (type.kind()) {
    case FieldKind::Text: {
      // One position object serves all values, so its token count covers the whole field and not
      // just the last value.
      IndexingPosition position;
      for (const OwnedValue* value : values) {
        if (const std::string* text = value->as_str()) {
          postings.index_text(doc, *analyzers_[field.id].token_stream(*text), term_, context_, position);
        } else if (const PreTokenizedString* tokenized = value->as_pre_tokenized()) {
          PreTokenizedStream stream(*tokenized);
          postings.index_text(doc, stream, term_, context_, position);
        }
      }
      fieldnorm = position.num_tokens;
      break;
    }
    case FieldKind::Facet:
      for (const OwnedValue* value : values) {
        const Facet* facet = value->as_facet();
        if (facet == nullptr) expected(Type::Facet, entry);
        FacetTokenizer tokenizer;
        FacetTokenStream stream = tokenizer.stream(facet->encoded());
        // Unlike text, each facet starts from a fresh position.
        IndexingPosition position;
        postings.index_text(doc, stream, term_, context_, position);
      }
      break;
    case FieldKind::JsonObject:
      for (const OwnedValue* value : values) {
        const OwnedObject* object = value->as_object();
        if (object == nullptr) expected(Type::Json, entry);
        json_path_.clear();
        json_path_.set_expand_dots(type.as<JsonObjectOptions>().expand_dots_enabled);
        // Path and positions start afresh for each object, while json_path_ids_ lives as long as
        // the writer, so a path keeps its id across documents.
        IndexingPositionsPerPath positions;
        JsonIndexer{analyzers_[field.id], term_, json_path_, postings, context_, json_path_ids_, positions}
            .index_object(doc, *object);
      }
      break;
    case FieldKind::Bytes:
      for (const OwnedValue* value : values) {
        const std::string* bytes = value->as_bytes();
        if (bytes == nullptr) expected(Type::Bytes, entry);
        term_.clear_value();
        term_.append_bytes(*bytes);
        postings.subscribe(doc, 0, term_, context_);
      }
      break;
    case FieldKind::IpAddr:
      for (const OwnedValue* value : values) {
        const std::optional<Ipv6Addr> address = value->as_ip_addr();
        if (!address) expected(Type::IpAddr, entry);
        term_.clear_value();
        term_.append_bytes(std::string_view(reinterpret_cast<const char*>(address->data()), address->size()));
        postings.subscribe(doc, 0, term_, context_);
      }
      break;
    case FieldKind::U64:
    case FieldKind::I64:
    case FieldKind::F64:
    case FieldKind::Bool:
    case FieldKind::Date:
      for (const OwnedValue* value : values) {
        const std::optional<FixedWidthCode> code = fixed_width_code(*value);
        // The types must match exactly: a value whose code has type I64 is refused by a U64 field,
        // not converted.
        if (!code || code->type != type.value_type()) expected(type.value_type(), entry);
        term_.clear_value();
        // Big-endian bytes sort like the numbers they hold, which the byte-wise sort in
        // write_postings needs. In little-endian form 256 would come before 1.
        term_.append_u64_be(code->code);
        postings.subscribe(doc, 0, term_, context_);
      }
      break;
  }
  fieldnorms_.record(doc, field, fieldnorm);
}

// Returns the opstamps in the order of the doc ids as written. It runs only on an rvalue, since it
// moves members out.
std::vector<Opstamp> SegmentWriter::finalize() && {
  // Documents without a value for an indexed field recorded no norm for it; this completes the
  // entries up to the last document.
  fieldnorms_.fill_up_to_max_doc(max_doc_);
  const Segment& segment = serializer_.segment();
  std::optional<DocIdMapping> mapping;
  if (const auto& sort = segment.index().settings().sort_by_field) {
    mapping = sorted_doc_id_mapping(*sort, schema_, fast_fields_.columnar_writer(), max_doc_);
  }
  // Both directions have the same type, so the compiler will not notice a swap: the norms take
  // new_to_old, postings and columns take old_to_new. For new_to_old [2, 0, 1] the inverse is [1,
  // 2, 0].
  std::optional<std::span<const DocId>> new_to_old;
  std::optional<std::span<const DocId>> old_to_new;
  if (mapping) {
    new_to_old = mapping->new_to_old();
    old_to_new = mapping->old_to_new();
  }
  logging::debug(kSegmentWriterLogTarget, "remap-and-write");
  convert_errors([&] {
    if (std::optional<FieldNormsSerializer> norms = serializer_.take_fieldnorms_serializer()) {
      std::move(fieldnorms_).serialize(std::move(*norms), new_to_old);
    }
  });
  const FieldNormReaders fieldnorm_readers = FieldNormReaders::open(segment.open_read(SegmentComponent::FieldNorms));
  write_postings(fieldnorm_readers, old_to_new);

  logging::debug(kSegmentWriterLogTarget, "fastfield-serialize");
  convert_errors([&] { fast_fields_.columnar_writer().serialize(max_doc_, old_to_new, serializer_.fast_field_output()); });

  // Without a mapping the store already has its final order, as add_document wrote it by arrival.
  if (mapping) {
    logging::debug(kSegmentWriterLogTarget, "resort-docstore");
    resort_store(*mapping);
  }
  logging::debug(kSegmentWriterLogTarget, "serializer-close");
  std::move(serializer_).close();

  // A member is not moved implicitly on return, hence the explicit std::move.
  if (!mapping) return std::move(doc_opstamps_);
  std::vector<Opstamp> opstamps;
  opstamps.reserve(max_doc_);
  // Opstamps [10, 11, 12] with new_to_old [2, 0, 1] come out as [12, 10, 11].
  for (const DocId old_doc : mapping->new_to_old()) opstamps.push_back(doc_opstamps_[old_doc]);
  return opstamps;
}

void SegmentWriter::write_postings(const FieldNormReaders& fieldnorms, std::optional<std::span<const DocId>> old_to_new) {
  // Path ids inside the keys follow first use, not path order. If "b" was seen before "a", they
  // hold ids 0 and 1, and this table [1, 0] swaps them.
  const std::vector<uint32_t> ordered_path_ids = json_path_ids_.unordered_to_ordered_ids();
  const std::vector<std::string> ordered_paths = json_path_ids_.sorted_paths();
  std::vector<SortedTerm> terms;
  terms.reserve(context_.term_index.len());
  context_.term_index.for_each([&](std::span<const uint8_t> key, kerrix_stacker::Addr addr) {
    // A key begins with the field id in four big-endian bytes, and a JSON key has its path id
    // right after the common header. Both are split off here so that the sort can use the ordered
    // path id instead.
    const Field field{load_u32_be(key)};
    const bool json = schema_.get_field_entry(field).field_type.kind() == FieldKind::JsonObject;
    const size_t header = json ? kJsonKeyHeaderLen : Term::kHeaderLen;
    const uint32_t path_id = json ? ordered_path_ids[load_u32_be(key.subspan(Term::kHeaderLen))] : 0;
    const std::span<const uint8_t> value = key.subspan(header);
    terms.push_back({field, path_id, std::string_view(reinterpret_cast<const char*>(value.data()), value.size()), addr});
  });
  // string_view compares chars as unsigned bytes, so 0xFF sorts after 0x01, as the big-endian
  // codes require.
  std::ranges::sort(terms, [](const SortedTerm& a, const SortedTerm& b) {
    return std::tie(a.field, a.ordered_path_id, a.value_bytes) < std::tie(b.field, b.ordered_path_id, b.value_bytes);
  });
  InvertedIndexSerializer& serializer = serializer_.inverted_index_serializer();
  convert_errors([&] {
    // Each pass handles the run of terms of one field. A field without terms in this segment has
    // no run and gets no field serializer.
    for (size_t start = 0; start < terms.size();) {
      const Field field = terms[start].field;
      size_t end = start;
      while (end < terms.size() && terms[end].field == field) ++end;
      const PostingsWriter& postings = *postings_writers_[field.id];
      std::unique_ptr<FieldSerializer> out =
          serializer.new_field(field, postings.total_num_tokens(), fieldnorms.get_field(field));
      postings.serialize(std::span(terms).subspan(start, end - start), ordered_paths, old_to_new, context_, *out);
      out->close();
      start = end;
    }
  });
}

// Rewrites the document store in the new order, by swapping in a writer for the final file and
// reading the documents back from the temporary store.
void SegmentWriter::resort_store(const DocIdMapping& mapping) {
  const Segment& segment = serializer_.segment();
  const IndexSettings& settings = segment.index().settings();
  WritePtr store_file = segment.open_write(SegmentComponent::Store);
  convert_errors([&] {
    StoreWriter sorted = StoreWriter::create(std::move(store_file), settings.docstore_compression,
                                             settings.docstore_blocksize, settings.docstore_compress_dedicated_thread);
    // The swap hands back the writer that add_document filled. It is closed before the temporary
    // store is opened below, so that the reader finds it complete.
    std::move(serializer_.replace_doc_store_writer(std::move(sorted))).close();
  });
  const StoreReader temp_store = convert_errors([&] {
    return StoreReader::open(segment.open_read(SegmentComponent::TempStore), 1);
  });
  // Stored bytes are copied without decoding the documents. The n-th one written becomes document
  // n, so the loop must follow new_to_old.
  for (const DocId old_doc : mapping.new_to_old()) {
    const kerrix_common::OwnedBytes bytes = temp_store.get_document_bytes(old_doc);
    convert_errors([&] { serializer_.doc_store_writer().store_bytes(bytes.as_slice()); });
  }
}

}  // namespace kerrix
