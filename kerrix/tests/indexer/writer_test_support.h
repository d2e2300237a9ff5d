// Index writers over temporary folders: project-schema documents, a query matching chunk
// ids, and readings of `meta.json` and the folder.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "chunk_documents.h"
#include "kerrix/directory/mmap_directory.h"
#include "kerrix/index/index.h"
#include "kerrix/index/inverted_index_reader.h"
#include "kerrix/index/segment.h"
#include "kerrix/index/segment_reader.h"
#include "kerrix/indexer/index_writer.h"
#include "kerrix/query/query.h"
#include "kerrix/reader/index_reader.h"
#include "kerrix/reader/searcher.h"
#include "kerrix/schema/stored_document.h"
#include "project_schema.h"
#include "reader/searcher_test_support.h"
#include "test_support/temp_dir.h"

namespace kerrix::testing {

// Matches the documents whose chunk id is one of `ids` (through the chunk-id postings).
class ChunkIdQuery final : public Query {
 public:
  explicit ChunkIdQuery(std::vector<uint64_t> ids) : ids_(std::move(ids)) {}
  std::unique_ptr<Query> clone() const override { return std::make_unique<ChunkIdQuery>(ids_); }
  std::string debug_format() const override { return "ChunkIdQuery"; }
  // The weight gets its own copy of the ids and does not refer back to the query. Scoring options
  // are ignored, as the score is constant.
  std::unique_ptr<Weight> weight(EnableScoring /*scoring*/) const override { return std::make_unique<IdsWeight>(ids_); }

 private:
  // Stands on its first document from construction on, so callers read `doc()` before the first
  // `advance()`. For documents {3, 7}, `doc()` gives 3, then `advance()` gives 7 and after that
  // TERMINATED.
  class ListScorer final : public Scorer {
   public:
    explicit ListScorer(std::vector<DocId> docs) : docs_(std::move(docs)) {}
    DocId advance() override {
      // The position stops at the end of the list, so further calls keep returning TERMINATED.
      if (position_ < docs_.size()) ++position_;
      return doc();
    }
    DocId doc() const override { return position_ < docs_.size() ? docs_[position_] : TERMINATED; }
    uint32_t size_hint() const override { return static_cast<uint32_t>(docs_.size()); }
    Score score() override { return 1.0f; }

   private:
    std::vector<DocId> docs_;
    size_t position_ = 0;
  };
  class IdsWeight final : public Weight {
   public:
    explicit IdsWeight(std::vector<uint64_t> ids) : ids_(std::move(ids)) {}
    // Collects matches from the postings without asking whether a document is alive, so deleted
    // documents can be among them and filtering is left to the caller.
    std::unique_ptr<Scorer> scorer(const SegmentReader& reader, Score /*boost*/) const override {
      std::vector<DocId> docs;
      const std::shared_ptr<const InvertedIndexReader> field = reader.inverted_index(kChunkId);
      for (const uint64_t id : ids_) {
        const std::optional<TermInfo> info = field->get_term_info(Term::from_field_u64(kChunkId, id));
        // An id may live in another segment or nowhere, so a missing term is normal and not an
        // error.
        if (!info) continue;
        SegmentPostings postings = field->read_postings_from_terminfo(*info, IndexRecordOption::Basic);
        for (DocId doc = postings.doc(); doc != TERMINATED; doc = postings.advance()) docs.push_back(doc);
      }
      // Documents ascend within one id's postings but not from one id to the next, and a scorer
      // has to move forward. Duplicates are not removed, so an id passed twice would list its
      // document twice.
      std::ranges::sort(docs);
      return std::make_unique<ListScorer>(std::move(docs));
    }
    Explanation explain(const SegmentReader& /*reader*/, DocId doc) const override { throw does_not_match(doc); }

   private:
    std::vector<uint64_t> ids_;
  };

  std::vector<uint64_t> ids_;
};

// The chunk ids of every live document in the segments `meta.json` lists; every listed
// segment's files are read through their footers on the way.
inline std::set<uint64_t> live_chunk_ids(const Index& index) {
  // Being a set, the result hides a chunk id that occurs in two live documents; compare document
  // counts where that matters.
  std::set<uint64_t> ids;
  for (const Segment& segment : index.searchable_segments()) {
    // Opening the components one by one makes a missing file surface here, even one that the
    // reading below would not touch.
    for (const SegmentComponent component :
         {SegmentComponent::Postings, SegmentComponent::Positions, SegmentComponent::FastFields,
          SegmentComponent::FieldNorms, SegmentComponent::Terms, SegmentComponent::Store}) {
      (void)segment.open_read(component);
    }
    // The delete file is opened just for segments whose metadata records deletes.
    if (segment.meta().has_deletes()) (void)segment.open_read(SegmentComponent::Delete);
    const SegmentReader reader = SegmentReader::open(segment);
    StoreReader store = reader.get_store_reader(10);
    for (DocId doc = 0; doc < reader.max_doc(); ++doc) {
      // Deleted documents keep their ids and their stored records, so they have to be skipped by
      // hand.
      if (!reader.is_alive(doc)) continue;
      const kerrix_common::OwnedBytes bytes = store.get_document_bytes(doc);
      const OwnedDocument stored = deserialize_document(bytes.as_slice());
      for (const auto& [field, value] : stored.field_values()) {
        // The stored chunk id must be a u64, since the value is dereferenced without a check.
        if (field == kChunkId) ids.insert(*value.as_u64());
      }
    }
  }
  return ids;
}

// The chunk ids first..end-1.
inline std::set<uint64_t> id_range(uint64_t first, uint64_t end) {
  std::set<uint64_t> ids;
  // The end is exclusive: `id_range(4, 100)` holds 96 ids, and a range whose end does not exceed
  // its start is empty.
  for (uint64_t id = first; id < end; ++id) ids.insert(id);
  return ids;
}

// The max_doc of every segment a `meta.json` lists, in its order.
inline std::vector<uint32_t> max_docs_of(const nlohmann::json& meta) {
  std::vector<uint32_t> max_docs;
  // `max_doc` still counts deleted documents, so these numbers can be larger than the live counts.
  for (const auto& segment : meta["segments"]) max_docs.push_back(segment["max_doc"].get<uint32_t>());
  return max_docs;
}

struct WriterIndex {
  WriterIndex()
      : index(IndexBuilder()
                  .set_schema(testing_support::project_schema())
                  .create(std::make_unique<MmapDirectory>(MmapDirectory::open(dir.path())))) {}

  // Reads the file again at each call, so the result reflects the latest commit and not the state
  // when `index` was created.
  [[nodiscard]] nlohmann::json meta_json() const { return nlohmann::json::parse(dir.read("meta.json")); }
  [[nodiscard]] std::vector<uint32_t> meta_max_docs() const { return max_docs_of(meta_json()); }
  [[nodiscard]] uint64_t meta_doc_sum() const {
    // Sums `max_doc`, so deleted documents are included until a merge drops them; use
    // `committed_ids` for live ones.
    uint64_t sum = 0;
    for (const uint32_t max_doc : meta_max_docs()) sum += max_doc;
    return sum;
  }
  // The chunk ids of every live document in the committed segments.
  [[nodiscard]] std::set<uint64_t> committed_ids() const { return live_chunk_ids(Index::open_in_dir(dir.path())); }
  [[nodiscard]] std::set<std::string> folder_files() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.insert(entry.path().filename());
    return names;
  }

  // Must stay declared before `index`: members are built in this order, and the constructor uses
  // `dir.path()` to create the index. They are destroyed in reverse, so the index goes before the
  // folder.
  test_support::TempDir dir;
  Index index;
};

// Gives a fixed point in time, so several waits can share one limit; the steady clock is not
// affected by changes of the system time.
inline std::chrono::steady_clock::time_point in_seconds(int seconds) {
  return std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
}

}  // namespace kerrix::testing
