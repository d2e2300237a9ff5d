/*
 * Merges several segments into one, leaving out deleted documents. Opening drops segments without
 * live documents and, for a sorted index, lines the rest up by their smallest sort value. Writing
 * first fixes one list from new document id to reader and old id, and the fieldnorm, postings,
 * store and fast field steps all follow that order, which keeps a document's data together under
 * one id. Field norms have to be written before postings, which read them back. Cheaper paths
 * serve segments that can simply be put end to end.
 */
#include "kerrix/indexer/merger.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <numeric>

#include "kerrix/fieldnorm/fieldnorm.h"
#include "kerrix/kerrix_error.h"
#include "kerrix/termdict/term_merger.h"
#include "kerrix_columnar/columnar/column_type.h"
#include "kerrix/fastfield/fast_fields_writer.h"
#include "kerrix_columnar/columnar/merge.h"
#include "logging/log.h"

namespace kerrix {
namespace {

constexpr std::string_view kMergerLogTarget = "kerrix::indexer::merger";
constexpr uint64_t kMaxMergedDocs = uint64_t{1} << 31;
// Stores of fewer blocks are re-added document by document.
constexpr size_t kMinBlocksToStack = 6;
constexpr size_t kCheckpointsCountedForStacking = 7;

// Logs "<name> took <elapsed>" at its end when the merger's debug records were enabled at
// its start.
class StepTimer {
 public:
  explicit StepTimer(std::string_view name) : name_(name) {
    // The clock is read only with debug records on; an empty start_ tells the destructor to stay
    // silent.
    if (logging::enabled(kMergerLogTarget, logging::Level::Debug)) start_ = std::chrono::steady_clock::now();
  }
  StepTimer(const StepTimer&) = delete;
  StepTimer& operator=(const StepTimer&) = delete;
  ~StepTimer() {
    if (!start_) return;
    const auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - *start_);
    logging::debug(kMergerLogTarget, "{} took {:.3f} ms", name_, elapsed.count());
  }

 private:
  // Not owned: the name has to outlive the timer.
  std::string_view name_;
  std::optional<std::chrono::steady_clock::time_point> start_;
};

bool meta_has_live_docs(const SegmentMeta& meta) { return meta.num_docs() > 0; }

// The order-preserving code of the value 0 in a column of `type`, where the segment sort
// puts documents without a value.
uint64_t code_of_zero(kerrix_columnar::ColumnType type) {
  using kerrix_columnar::ColumnType;
  using kerrix_columnar::NumericalType;
  // In an order-preserving code negative values lie below zero, so for signed and floating columns
  // zero can't be coded as 0.
  switch (type) {
    case ColumnType::I64:
    case ColumnType::DateTime:
      return kerrix_columnar::numerical_code(kerrix_columnar::NumericalValue::i64(0), NumericalType::I64);
    case ColumnType::F64:
      return kerrix_columnar::numerical_code(kerrix_columnar::NumericalValue::i64(0), NumericalType::F64);
    default:
      return 0;
  }
}

bool segments_in_sort_order(const std::vector<SortAccessor>& accessors, Order order) {
  for (size_t i = 1; i < accessors.size(); ++i) {
    const SortAccessor& a = accessors[i - 1];
    const SortAccessor& b = accessors[i];
    // Neighbouring ranges may touch: ascending, 1 to 10 followed by 10 to 20 is in order. Plain
    // concatenation is then sorted, given segments that are sorted within themselves.
    const bool in_order = order == Order::Asc ? a.max_value() <= b.min_value() : a.min_value() >= b.max_value();
    if (!in_order) return false;
  }
  return true;
}

// The alive documents of a reader in increasing id.
class AliveDocCursor {
 public:
  // Skips at once, so doc() is alive from the start unless done() holds.
  explicit AliveDocCursor(const SegmentReader& reader) : reader_(&reader) { skip_deleted(); }
  [[nodiscard]] bool done() const { return doc_ >= reader_->max_doc(); }
  [[nodiscard]] DocId doc() const { return doc_; }
  void advance() {
    ++doc_;
    skip_deleted();
  }

 private:
  void skip_deleted() {
    while (doc_ < reader_->max_doc() && !reader_->is_alive(doc_)) ++doc_;
  }
  // The reader must stay in place while the cursor is in use.
  const SegmentReader* reader_;
  DocId doc_ = 0;
};

MergedDocOrder concatenated_doc_order(const std::vector<SegmentReader>& readers, uint32_t max_doc) {
  MergedDocOrder order;
  order.new_to_old.reserve(max_doc);
  bool has_deletes = false;
  for (uint32_t ord = 0; ord < readers.size(); ++ord) {
    const SegmentReader& reader = readers[ord];
    has_deletes = has_deletes || reader.max_doc() != reader.num_docs();
    for (AliveDocCursor cursor(reader); !cursor.done(); cursor.advance()) {
      order.new_to_old.push_back({ord, cursor.doc()});
    }
  }
  // merge_fast_fields depends on this distinction: with deletes, old row numbers and new document
  // ids drift apart, so columns can't be stacked whole.
  order.kind = has_deletes ? MergedDocOrderKind::ConcatenatedWithDeletes : MergedDocOrderKind::Concatenated;
  return order;
}

// A k-way merge on a binary heap; equal values never swap, so ties follow the heap.
MergedDocOrder sorted_doc_order(const std::vector<SegmentReader>& readers, const std::vector<SortAccessor>& accessors,
                                Order sort_order, uint32_t max_doc) {
  struct Entry {
    uint32_t segment_ord;
    AliveDocCursor cursor;
  };
  std::vector<Entry> heap;
  for (uint32_t ord = 0; ord < readers.size(); ++ord) {
    AliveDocCursor cursor(readers[ord]);
    // A reader with nothing alive stays out, since the heap reads a value from each entry.
    if (!cursor.done()) heap.push_back({ord, cursor});
  }
  const auto value = [&](const Entry& e) { return accessors[e.segment_ord].get_val(e.cursor.doc()); };
  const auto better = [&](const Entry& a, const Entry& b) {
    return sort_order == Order::Asc ? value(a) < value(b) : value(a) > value(b);
  };
  const auto sift_down = [&](size_t p) {
    for (;;) {
      const size_t left = 2 * p + 1;
      const size_t right = left + 1;
      if (right < heap.size()) {
        const size_t child = better(heap[right], heap[left]) ? right : left;
        if (!better(heap[child], heap[p])) return;
        std::swap(heap[child], heap[p]);
        p = child;
      } else {
        // Without a right child, a left one is a leaf, so one swap at most ends the descent.
        if (left < heap.size() && better(heap[left], heap[p])) std::swap(heap[left], heap[p]);
        return;
      }
    }
  };
  // Builds the heap from the last parent back to the root; entries past the middle have no
  // children.
  for (size_t p = heap.size() / 2; p-- > 0;) sift_down(p);

  MergedDocOrder order;
  order.kind = MergedDocOrderKind::Interleaved;
  order.new_to_old.reserve(max_doc);
  while (!heap.empty()) {
    Entry& top = heap.front();
    order.new_to_old.push_back({top.segment_ord, top.cursor.doc()});
    // The top entry stays in the heap with its next document and is sifted down again. Ascending,
    // segment 0 with values 1 and 5 and segment 1 with 3 come out as 0/0, 1/0, 0/1.
    top.cursor.advance();
    if (top.cursor.done()) {
      // A finished segment gives its place to the last entry; with one entry left this is a
      // self-assignment, and sift_down on the empty heap returns at once.
      top = heap.back();
      heap.pop_back();
    }
    sift_down(0);
  }
  return order;
}

// The first of the positions unchanged, each following one minus its predecessor.
void to_deltas(const std::vector<uint32_t>& positions, std::vector<uint32_t>& deltas) {
  // Positions 3, 7, 12 become 3, 4, 5. They must not fall, or the unsigned difference wraps
  // around.
  deltas.resize(positions.size());
  uint32_t previous = 0;
  for (size_t i = 0; i < positions.size(); ++i) {
    deltas[i] = positions[i] - previous;
    previous = positions[i];
  }
}

void fail_if_corrupted(const SegmentPostings& postings) {
  if (postings.corrupted()) {
    throw KerrixError::data_corruption(DataCorruption::comment_only("postings do not match their term info"));
  }
}

// The tokens of `field` in the reader's alive documents: the segment's exact total minus
// the (quantized) lengths of its deleted documents, or minus their share without norms.
uint64_t alive_num_tokens(const SegmentReader& reader, Field field, const InvertedIndexReader& inverted) {
  if (reader.num_deleted_docs() == 0) return inverted.total_num_tokens();
  if (const std::optional<FieldNormReader> norms = reader.fieldnorms_readers().get_field(field)) {
    uint64_t deleted_tokens = 0;
    for (DocId doc = 0; doc < reader.max_doc(); ++doc) {
      if (!reader.is_alive(doc)) deleted_tokens += id_to_fieldnorm(norms->fieldnorm_id(doc));
    }
    // Quantized lengths never exceed the lengths they stand for; the bound keeps a damaged
    // segment from wrapping around.
    return inverted.total_num_tokens() - std::min(deleted_tokens, inverted.total_num_tokens());
  }
  if (reader.max_doc() == 0) return 0;
  // With 75 of 100 documents alive, 1,000 tokens count as 750.
  const double ratio = static_cast<double>(reader.num_docs()) / static_cast<double>(reader.max_doc());
  return static_cast<uint64_t>(ratio * static_cast<double>(inverted.total_num_tokens()));
}

IndexRecordOption reading_record_option(const FieldEntry& entry) {
  const FieldKind kind = entry.field_type.kind();
  if (kind == FieldKind::Text || kind == FieldKind::JsonObject) {
    return entry.field_type.index_record_option().value_or(IndexRecordOption::Basic);
  }
  return IndexRecordOption::Basic;
}

}  // namespace

std::string debug_string(const DocAddress& address) {
  return fmt::format("DocAddress {{ segment_ord: {}, doc_id: {} }}", address.segment_ord, address.doc_id);
}

SortAccessor IndexMerger::sort_field_accessor(const SegmentReader& reader, std::string_view field_name) {
  (void)reader.schema().get_field(field_name);  // FieldNotFound
  auto column = reader.fast_fields().u64_lenient_for_type(std::nullopt, field_name);
  if (!column) throw KerrixError::schema_error(FastFieldNotAvailableError(std::string(field_name)).what());
  return SortAccessor(column->first.index, column->first.values, code_of_zero(column->second));
}

IndexMerger IndexMerger::open_with_custom_alive_set(Schema schema, IndexSettings settings,
                                                    const std::vector<Segment>& segments,
                                                    std::vector<std::optional<AliveBitSet>> custom_alive) {
  // An empty vector means no custom sets at all; otherwise entries match segments by position,
  // including the ones skipped below.
  if (!custom_alive.empty() && custom_alive.size() != segments.size()) {
    throw KerrixError::invalid_argument("one custom alive set per segment expected");
  }
  std::vector<SegmentReader> readers;
  uint64_t max_doc = 0;
  for (size_t i = 0; i < segments.size(); ++i) {
    // Judged by the segment's own meta, before a custom alive set is applied.
    if (!meta_has_live_docs(segments[i].meta())) continue;
    std::optional<AliveBitSet> alive = custom_alive.empty() ? std::nullopt : std::move(custom_alive[i]);
    readers.push_back(SegmentReader::open_with_custom_alive_set(segments[i], std::move(alive)));
    // Summed in 64 bits, so that the limit check below sees the true total.
    max_doc += readers.back().num_docs();
  }
  // Lining readers up by minimum lets merged_doc_order find non-overlapping segments and
  // concatenate them. It must happen here, because segment_ord in the merged order and the indices
  // of the per-reader tables count positions in readers_.
  if (const auto& sort = settings.sort_by_field) {
    std::vector<uint64_t> minima;
    for (const SegmentReader& reader : readers) minima.push_back(sort_field_accessor(reader, sort->field).min_value());
    std::vector<size_t> positions(readers.size());
    std::iota(positions.begin(), positions.end(), size_t{0});
    // Stable, so segments with the same minimum keep the order they were given in.
    std::ranges::stable_sort(positions, [&](size_t a, size_t b) {
      return sort->order == Order::Asc ? minima[a] < minima[b] : minima[a] > minima[b];
    });
    std::vector<SegmentReader> sorted;
    for (const size_t position : positions) sorted.push_back(readers[position]);
    readers = std::move(sorted);
  }
  // The limit itself is refused too, and what passes fits the 32-bit cast.
  if (max_doc >= kMaxMergedDocs) {
    throw KerrixError::invalid_argument(fmt::format(
        "The segment resulting from this merge would have {} docs,which exceeds the limit {}.", max_doc, kMaxMergedDocs));
  }
  return IndexMerger(std::move(schema), std::move(settings), std::move(readers), static_cast<uint32_t>(max_doc));
}

MergedDocOrder IndexMerger::merged_doc_order() const {
  const auto& sort = settings_.sort_by_field;
  if (!sort) return concatenated_doc_order(readers_, max_doc_);
  std::vector<SortAccessor> accessors;
  for (const SegmentReader& reader : readers_) accessors.push_back(sort_field_accessor(reader, sort->field));
  // Non-overlapping ranges get the cheaper concatenated kinds, which write postings unbuffered and
  // let stores be stacked.
  if (segments_in_sort_order(accessors, sort->order)) return concatenated_doc_order(readers_, max_doc_);
  return sorted_doc_order(readers_, accessors, sort->order, max_doc_);
}

uint32_t IndexMerger::write(SegmentSerializer serializer) const {
  const MergedDocOrder order = merged_doc_order();
  logging::debug(kMergerLogTarget, "write-fieldnorms");
  // Runs first, because merge_postings opens the field norms file that this closes.
  merge_fieldnorms(serializer, order);
  logging::debug(kMergerLogTarget, "write-postings");
  merge_postings(serializer, order);
  logging::debug(kMergerLogTarget, "write-storagefields");
  {
    const StepTimer timer("write-storable-fields");
    logging::debug(kMergerLogTarget, "write-storable-field");
    merge_doc_store(serializer, order);
  }
  logging::debug(kMergerLogTarget, "write-fastfields");
  {
    const StepTimer timer("write-fast-fields");
    merge_fast_fields(serializer, order);
  }
  logging::debug(kMergerLogTarget, "close-serializer");
  // Uses up the serializer, so the components have to be written by now.
  std::move(serializer).close();
  return max_doc_;
}

void IndexMerger::merge_fieldnorms(SegmentSerializer& serializer, const MergedDocOrder& order) const {
  std::optional<FieldNormsSerializer> norms = serializer.take_fieldnorms_serializer();
  if (!norms) return;
  std::vector<uint8_t> ids;
  ids.reserve(max_doc_);
  for (uint32_t id = 0; id < schema_.num_fields(); ++id) {
    const Field field{id};
    const FieldEntry& entry = schema_.get_field_entry(field);
    if (!entry.is_indexed() || !entry.has_fieldnorms()) continue;
    std::vector<FieldNormReader> sources;
    for (const SegmentReader& reader : readers_) sources.push_back(reader.get_fieldnorms_reader(field));
    ids.clear();
    // Norm ids are copied as they are; lengths aren't quantized a second time.
    for (const DocAddress& address : order.new_to_old) {
      ids.push_back(sources[address.segment_ord].fieldnorm_id(address.doc_id));
    }
    convert_errors([&] { norms->serialize_field(field, ids); });
  }
  convert_errors([&] { std::move(*norms).close(); });
}

void IndexMerger::merge_postings(SegmentSerializer& serializer, const MergedDocOrder& order) const {
  const FieldNormReaders merged_norms =
      FieldNormReaders::open(serializer.segment().open_read(SegmentComponent::FieldNorms));
  std::vector<uint32_t> positions;
  positions.reserve(1000);
  std::vector<uint32_t> deltas(512, 0);
  struct BufferedDoc {
    DocId doc;
    uint32_t term_freq;
    std::vector<uint32_t> positions;
  };
  // Holds one term's documents from the readers until they can be sorted by new id.
  std::vector<BufferedDoc> buffered;
  const bool interleaved = order.kind == MergedDocOrderKind::Interleaved;

  for (uint32_t id = 0; id < schema_.num_fields(); ++id) {
    const Field field{id};
    const FieldEntry& entry = schema_.get_field_entry(field);
    const std::optional<FieldNormReader> field_norms = merged_norms.get_field(field);
    if (!entry.is_indexed()) continue;
    const StepTimer timer("write-postings-for-field");

    std::vector<std::shared_ptr<const InvertedIndexReader>> sources;
    // Sources and streams share the readers' order, so held.segment_ord indexes sources, readers_
    // and remap alike.
    std::vector<TermStreamer> streams;
    for (const SegmentReader& reader : readers_) {
      sources.push_back(reader.inverted_index(field));
      streams.push_back(convert_errors([&] { return sources.back()->terms().stream(); }));
    }
    TermMerger terms(std::move(streams));

    // Maps old ids to new ones by reader; deleted documents keep nullopt. If the first reader has
    // lost document 1 of 3 and is simply followed by the second, its table reads 0, none, 1, and
    // the second's new ids begin at 2.
    std::vector<std::vector<std::optional<DocId>>> remap(readers_.size());
    for (size_t s = 0; s < readers_.size(); ++s) remap[s].assign(readers_[s].max_doc(), std::nullopt);
    for (DocId j = 0; j < order.new_to_old.size(); ++j) {
      const DocAddress& address = order.new_to_old[j];
      remap[address.segment_ord][address.doc_id] = j;
    }
    // new_field takes the total before the first term is written, so it is computed up front.
    uint64_t total_tokens = 0;
    for (size_t s = 0; s < readers_.size(); ++s) total_tokens += alive_num_tokens(readers_[s], field, *sources[s]);

    const std::unique_ptr<FieldSerializer> out = convert_errors(
        [&] { return serializer.inverted_index_serializer().new_field(field, total_tokens, field_norms); });
    const IndexRecordOption record_option = reading_record_option(entry);

    const auto write_doc = [&](DocId doc, uint32_t term_freq, const std::vector<uint32_t>& doc_positions) {
      to_deltas(doc_positions, deltas);
      convert_errors([&] { out->write_doc(doc, term_freq, std::span(deltas.data(), doc_positions.size())); });
    };
    while (convert_errors([&] { return terms.advance(); })) {
      // A first pass counts the term's live documents over the segments, since new_term needs
      // doc_freq before the first document is written.
      std::vector<std::pair<size_t, SegmentPostings>> kept;
      uint64_t doc_freq = 0;
      for (const SegmentTermOrdinal& held : terms.segment_ordinals()) {
        const InvertedIndexReader& source = *sources[held.segment_ord];
        const TermInfo info = convert_errors([&] { return source.terms().term_info_from_ord(held.term_ord); });
        SegmentPostings postings =
            convert_errors([&] { return source.read_postings_from_terminfo(info, record_option); });
        fail_if_corrupted(postings);
        const AliveBitSet* alive = readers_[held.segment_ord].alive_bitset();
        const uint32_t alive_freq = alive ? postings.doc_freq_given_deletes(*alive) : postings.size_hint();
        if (alive_freq == 0) continue;
        doc_freq += alive_freq;
        kept.emplace_back(held.segment_ord, std::move(postings));
      }
      // A term found in deleted documents alone disappears from the merged dictionary.
      if (doc_freq == 0) continue;
      const auto reads_freqs = [](const SegmentPostings& postings) {
        return postings.block_postings().freq_reading_option() == FreqReadingOption::ReadFreq;
      };
      // The term is written with one setting for frequencies, so the first kept segment sets it
      // and the others must agree.
      const bool has_freqs = reads_freqs(kept.front().second);
      for (const auto& [s, postings] : kept) {
        if (reads_freqs(postings) != has_freqs) {
          throw KerrixError::data_corruption(DataCorruption::comment_only("Term freqs are inconsistent across segments"));
        }
      }
      convert_errors([&] { out->new_term(terms.key(), static_cast<uint32_t>(doc_freq), has_freqs); });
      // Readers are taken in order, which in the concatenated kinds makes the new ids rise without
      // sorting.
      for (auto& [s, postings] : kept) {
        const std::vector<std::optional<DocId>>& table = remap[s];
        for (DocId doc = postings.doc(); doc != TERMINATED; doc = postings.advance()) {
          // The bound also covers an id beyond the table, from a damaged list.
          const std::optional<DocId> new_doc = doc < table.size() ? table[doc] : std::nullopt;
          if (!new_doc) continue;
          uint32_t term_freq = 0;
          positions.clear();
          if (has_freqs) {
            term_freq = postings.term_freq();
            postings.positions_with_offset(0, positions);
          }
          if (interleaved) {
            // positions is copied, as the next document clears it.
            buffered.push_back({*new_doc, term_freq, positions});
          } else {
            write_doc(*new_doc, term_freq, positions);
          }
        }
        // Checked again now that the whole list has been read, since the first check came before
        // that.
        fail_if_corrupted(postings);
      }
      if (interleaved) {
        // New ids from different segments interleave, so the term's documents are put in rising
        // order before they are written.
        std::ranges::sort(buffered, {}, &BufferedDoc::doc);
        for (const BufferedDoc& doc : buffered) write_doc(doc.doc, doc.term_freq, doc.positions);
        buffered.clear();
      }
      convert_errors([&] { out->close_term(); });
    }
    convert_errors([&] { out->close(); });
  }
}

void IndexMerger::merge_doc_store(SegmentSerializer& serializer, const MergedDocOrder& order) const {
  StoreWriter& out = serializer.doc_store_writer();
  const auto store_raw = [&](StoreReader::RawDocuments& documents, const DocAddress* address) {
    std::optional<StoreReader::RawDocument> document = documents.next();
    if (!document) {
      // No address means the caller is reading to the end, so running out is normal; with an
      // address the merged order promised a document.
      if (!address) return false;
      throw KerrixError::data_corruption(DataCorruption::comment_only(
          "unexpected missing document in docstore on merge, doc address " + debug_string(*address)));
    }
    // Read errors can arrive as items of the iteration, and are thrown here.
    if (const auto* error = std::get_if<KerrixError>(&*document)) throw *error;
    convert_errors([&] { out.store_bytes(std::get<kerrix_common::OwnedBytes>(*document).as_slice()); });
    return true;
  };

  if (order.kind == MergedDocOrderKind::Interleaved) {
    logging::debug(kMergerLogTarget, "non-trivial-doc-id-mapping");
    std::vector<StoreReader> stores;
    for (const SegmentReader& reader : readers_) stores.push_back(convert_errors([&] { return reader.get_store_reader(50); }));
    std::vector<StoreReader::RawDocuments> documents;
    for (size_t s = 0; s < readers_.size(); ++s) documents.push_back(stores[s].iter_raw(readers_[s].alive_bitset()));
    // Each iterator is read forward once. That works because the order keeps a segment's own
    // documents in rising id, and because iterator and order leave out the same deleted documents.
    for (const DocAddress& address : order.new_to_old) store_raw(documents[address.segment_ord], &address);
    return;
  }
  logging::debug(kMergerLogTarget, "trivial-doc-id-mapping");
  const Compressor compressor = serializer.segment().index().settings().docstore_compression;
  for (const SegmentReader& reader : readers_) {
    StoreReader store = convert_errors([&] { return reader.get_store_reader(1); });
    const std::vector<Checkpoint> checkpoints = convert_errors([&] { return store.skip_index().checkpoints(); });
    // Stacking takes over whole blocks, so the store must hold no deleted documents and use the
    // output's compression.
    const bool stackable = reader.num_deleted_docs() == 0 &&
                           std::min(checkpoints.size(), kCheckpointsCountedForStacking) >= kMinBlocksToStack &&
                           store.decompressor() == compressor;
    if (stackable) {
      convert_errors([&] { out.stack(std::move(store)); });
      continue;
    }
    StoreReader::RawDocuments documents = store.iter_raw(reader.alive_bitset());
    // Allows max_doc documents plus the call that finds the end, which also bounds a store that
    // yields too many.
    for (uint32_t count = 0; count <= reader.max_doc() && store_raw(documents, nullptr); ++count) {
    }
  }
}

void IndexMerger::merge_fast_fields(SegmentSerializer& serializer, const MergedDocOrder& order) const {
  std::vector<kerrix_columnar::RequiredColumn> required_columns;
  for (const FieldEntry& entry : schema_.fields()) {
    if (!entry.is_fast()) continue;
    if (const auto type = fast_field_column_type(entry.field_type.kind())) required_columns.emplace_back(entry.name, *type);
  }
  std::vector<const kerrix_columnar::ColumnarReader*> columnars;
  for (const SegmentReader& reader : readers_) columnars.push_back(&reader.fast_fields().columnar());
  // Stacking keeps rows as they lie, so it fits delete-free concatenation; the other two kinds
  // replace it with an explicit row list.
  kerrix_columnar::MergeOrder row_order = kerrix_columnar::StackMergeOrder::stack(columnars);
  if (order.kind != MergedDocOrderKind::Concatenated) {
    kerrix_columnar::ShuffledMergeOrder shuffled;
    shuffled.new_row_id_to_old_row_id.reserve(order.new_to_old.size());
    for (const DocAddress& address : order.new_to_old) {
      shuffled.new_row_id_to_old_row_id.push_back({address.segment_ord, address.doc_id});
    }
    for (const SegmentReader& reader : readers_) {
      // A null entry stands for a segment without an alive set. The pointers reach into readers_,
      // which outlives the merge call.
      shuffled.alive_bitsets.push_back(reader.alive_bitset() ? &reader.alive_bitset()->bitset() : nullptr);
    }
    row_order = std::move(shuffled);
  }
  convert_errors([&] {
    kerrix_columnar::merge_column_store(columnars, required_columns, std::move(row_order),
                                        serializer.fast_field_output());
  });
}

}  // namespace kerrix
