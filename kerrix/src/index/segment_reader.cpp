/*
 * Opens the files of one segment and hands out readers for its stored documents, field norms and
 * inverted indexes. Opening combines the segment's own deletes with a caller's alive set and fixes
 * the number of live documents. Inverted indexes are built on the first request for a field and
 * kept in a cache behind a shared mutex, while fields without postings get an empty reader. Stored
 * deletes and field norms are compared with the segment's document count, and a difference is
 * thrown as corruption.
 */
#include "kerrix/index/segment_reader.h"

#include <fmt/format.h>

#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "kerrix/kerrix_error.h"
#include "kerrix_common/debug_string.h"
#include "kerrix_common/endian.h"
#include "kerrix_common/fatal.h"
#include "logging/log.h"

namespace kerrix {
namespace {

constexpr std::string_view kSegmentReaderLogTarget = "kerrix::index::segment_reader";
// Length of the total token count that stands in front of a field's postings.
constexpr size_t kTokenCountLen = 8;

using kerrix_common::FileSlice;


std::shared_ptr<const CompositeFile> open_composite(const FileSlice& file) {
  return std::make_shared<const CompositeFile>(convert_errors([&] { return CompositeFile::open(file); }));
}

// The record option the field's postings were written with; none for a field not indexed.
std::optional<IndexRecordOption> record_option_of(const FieldType& type) {
  // A facet is treated as Basic whatever its type reports; the other kinds give their own option,
  // or none when they are not indexed.
  switch (type.kind()) {
    case FieldKind::Facet:
      return IndexRecordOption::Basic;
    default:
      return type.index_record_option();
  }
}

[[noreturn]] void schema_modified(const std::string& field_name, std::string_view what) {
  throw KerrixError::data_corruption(DataCorruption::comment_only(fmt::format(
      "Failed to open field {}'s {} in the composite file. Has the schema been modified?", kerrix_common::quoted(field_name), what)));
}

}  // namespace

// Maps a field id to its reader. A mutex cannot be moved, so the struct sits behind a pointer and
// the SegmentReader can still be returned by value.
struct SegmentReader::InvertedIndexCache {
  std::shared_mutex mutex;
  std::unordered_map<uint32_t, std::shared_ptr<const InvertedIndexReader>> readers;
};

SegmentReader SegmentReader::open(const Segment& segment) {
  return open_with_custom_alive_set(segment, std::nullopt);
}

SegmentReader SegmentReader::open_with_custom_alive_set(const Segment& segment,
                                                        std::optional<AliveBitSet> custom_alive) {
  const SegmentMeta& meta = segment.meta();
  SegmentReader reader;
  reader.max_doc_ = meta.max_doc();
  reader.files_ = {meta.relative_path(SegmentComponent::Terms), meta.relative_path(SegmentComponent::Postings),
                   meta.relative_path(SegmentComponent::Positions)};
  reader.fieldnorm_file_ = meta.relative_path(SegmentComponent::FieldNorms);

  reader.termdict_composite_ = open_composite(segment.open_read(SegmentComponent::Terms));
  reader.store_file_ = segment.open_read(SegmentComponent::Store);
  reader.postings_composite_ = open_composite(segment.open_read(SegmentComponent::Postings));
  std::optional<FileSlice> positions;
  try {
    positions = segment.open_read(SegmentComponent::Positions);
  } catch (const KerrixError&) {
    // Without a positions file, every field with postings fails when its reader is built.
  }
  reader.positions_composite_ =
      positions ? open_composite(*positions) : std::make_shared<const CompositeFile>(CompositeFile::empty());
  reader.schema_ = segment.schema();
  const FileSlice fast = segment.open_read(SegmentComponent::FastFields);
  reader.fast_fields_ = std::make_shared<const FastFieldReaders>(
      convert_errors([&] { return FastFieldReaders::open(fast, reader.schema_); }));
  reader.fieldnorm_readers_ =
      std::make_shared<const FieldNormReaders>(FieldNormReaders::open(segment.open_read(SegmentComponent::FieldNorms)));

  std::optional<AliveBitSet> own_alive;
  // A delete record that counts zero documents opens no file, since it would exclude nothing.
  if (meta.deletes() && meta.deletes()->num_deleted_docs != 0) {
    const std::filesystem::path del_file = meta.relative_path(SegmentComponent::Delete);
    const FileSlice del = segment.open_read(SegmentComponent::Delete);
    own_alive = convert_errors([&] { return AliveBitSet::open(del.read_bytes()); });
    if (own_alive->capacity() != reader.max_doc_) {
      throw KerrixError::data_corruption(DataCorruption::with_path(
          del_file, fmt::format("The deletes cover {} documents, the segment has {}", own_alive->capacity(),
                                reader.max_doc_)));
    }
  }
  // A wrong size in the caller's set is a programming error and ends the process, whereas a wrong
  // size in the stored deletes above is a data error that the caller can catch.
  if (custom_alive && custom_alive->capacity() != reader.max_doc_) {
    kerrix_common::fatal(fmt::format("assertion failed: a custom alive set of {} documents for a segment of {}",
                                     custom_alive->capacity(), reader.max_doc_));
  }
  if (own_alive && custom_alive) {
    // A document stays live only if both sets keep it: with documents 0, 1 and 2, a stored delete
    // of 1 and a custom set of {0, 1} leave just 0, so num_docs_ becomes 1.
    reader.alive_bitset_ = intersect_alive_bitsets(*own_alive, *custom_alive);
  } else {
    // At most one set is present here. If there is none, alive_bitset_ stays empty and all
    // max_doc_ documents count as live.
    reader.alive_bitset_ = own_alive ? std::move(own_alive) : std::move(custom_alive);
  }
  reader.num_docs_ =
      reader.alive_bitset_ ? static_cast<uint32_t>(reader.alive_bitset_->num_alive_docs()) : reader.max_doc_;
  reader.cache_ = std::make_shared<InvertedIndexCache>();
  reader.segment_id_ = meta.id();
  reader.delete_opstamp_ = meta.delete_opstamp();
  return reader;
}

StoreReader SegmentReader::get_store_reader(size_t cache_num_blocks) const {
  return convert_errors([&] { return StoreReader::open(store_file_, cache_num_blocks); });
}

std::shared_ptr<const InvertedIndexReader> SegmentReader::inverted_index(Field field) const {
  {
    // Fields already built need only the shared lock, so such lookups do not block each other.
    std::shared_lock lock(cache_->mutex);
    if (auto known = cache_->readers.find(field.id); known != cache_->readers.end()) return known->second;
  }
  if (field.id >= schema_.num_fields()) {
    kerrix_common::fatal(fmt::format("assertion failed: field {} is not in the schema", field.id));
  }
  const FieldEntry& entry = schema_.get_field_entry(field);
  const std::optional<IndexRecordOption> record_option = record_option_of(entry.field_type);
  if (!record_option) {
    logging::warn(kSegmentReaderLogTarget, "Field {} does not seem indexed.", kerrix_common::quoted(entry.name));
    return std::make_shared<const InvertedIndexReader>(InvertedIndexReader::empty(IndexRecordOption::Basic));
  }
  // A missing section means that the field has no postings in this segment, which is not an error.
  // The empty reader is not cached, so another call builds a new one.
  if (!postings_composite_->open_read(field.id)) {
    return std::make_shared<const InvertedIndexReader>(InvertedIndexReader::empty(*record_option));
  }
  // Built without holding the lock, so file access does not stall lookups of other fields. Two
  // threads may build the same field at once; each returns its own reader, and the one stored last
  // stays in the cache.
  auto reader = std::make_shared<const InvertedIndexReader>(open_inverted_index(field, *record_option));
  std::unique_lock lock(cache_->mutex);
  cache_->readers[field.id] = reader;
  return reader;
}

InvertedIndexReader SegmentReader::open_inverted_index(Field field, IndexRecordOption record_option) const {
  const std::string& name = schema_.get_field_entry(field).name;
  // The dereference relies on inverted_index() having found this section before the call.
  const FileSlice postings = *postings_composite_->open_read(field.id);
  const std::optional<FileSlice> terms = termdict_composite_->open_read(field.id);
  if (!terms) schema_modified(name, "term dictionary");
  const std::optional<FileSlice> positions = positions_composite_->open_read(field.id);
  // Required even for a field recorded without positions, so each field with postings needs a
  // section in the positions file too.
  if (!positions) schema_modified(name, "positions");
  TermDictionary dictionary = convert_errors([&] { return TermDictionary::open(*terms); });
  // Tested before split(), so a section of 5 bytes gives an I/O error and is not split beyond its
  // end.
  if (postings.len() < kTokenCountLen) {
    throw KerrixError::io(kerrix_common::IoError(kerrix_common::IoErrorKind::UnexpectedEof, "failed to fill whole buffer"));
  }
  auto [token_count, body] = postings.split(kTokenCountLen);
  const uint64_t total_num_tokens =
      kerrix_common::load_le<uint64_t>(convert_errors([&, &count = token_count] { return count.read_bytes(); }).data());
  return InvertedIndexReader(std::move(dictionary), std::move(body), *positions, record_option, total_num_tokens,
                             max_doc_, files_);
}

FieldNormReader SegmentReader::get_fieldnorms_reader(Field field) const {
  std::optional<FieldNormReader> reader = fieldnorm_readers_->get_field(field);
  if (!reader) {
    throw KerrixError::schema_error(
        fmt::format("Field norm not found for field {}. Was the field set to record norm during indexing?",
                    kerrix_common::quoted(schema_.get_field_entry(field).name)));
  }
  // For norms read from a file, num_docs() is the length of the section, so a short section is
  // caught here before a document beyond its end is looked up.
  if (reader->num_docs() != max_doc_) {
    throw KerrixError::data_corruption(DataCorruption::with_path(
        fieldnorm_file_, fmt::format("The field norms of field {} cover {} documents, the segment has {}",
                                     kerrix_common::quoted(schema_.get_field_entry(field).name), reader->num_docs(), max_doc_)));
  }
  return *reader;
}

}  // namespace kerrix
