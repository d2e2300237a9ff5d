// Indexes in temporary folders and segments written through the segment writer.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "kerrix/directory/mmap_directory.h"
#include "kerrix/index/index.h"
#include "kerrix/index/segment.h"
#include "kerrix/index/segment_reader.h"
#include "kerrix/indexer/segment_writer.h"
#include "kerrix/kerrix_error.h"
#include "test_support/temp_dir.h"

namespace kerrix::testing {

inline constexpr uint64_t kBudget = 16'666'666;

struct TempIndex {
  explicit TempIndex(Schema schema, IndexSettings settings = {})
      : index(IndexBuilder().set_schema(std::move(schema)).set_settings(settings).create(
            std::make_unique<MmapDirectory>(MmapDirectory::open(dir.path())))) {}

  // Must stay above index: the constructor opens the directory from dir.path(), and in reverse
  // order at destruction the index goes before its folder.
  test_support::TempDir dir;
  Index index;
};

struct WrittenSegment {
  Segment segment;
  std::vector<Opstamp> opstamps;
};

// Adds `documents` with opstamps 100, 101, ... and finalizes; the segment with its count.
inline WrittenSegment write_segment(const Index& index, const std::vector<OwnedDocument>& documents) {
  Segment segment = index.new_segment();
  SegmentWriter writer = SegmentWriter::for_segment(kBudget, segment);
  for (size_t i = 0; i < documents.size(); ++i) writer.add_document({100 + i, documents[i]});
  std::vector<Opstamp> opstamps = std::move(writer).finalize();
  // A new segment does not know its document count, so it is set here once the writer has been
  // consumed by finalize().
  return {std::move(segment).with_max_doc(static_cast<uint32_t>(documents.size())), std::move(opstamps)};
}

// Only KerrixError is caught; another exception leaves the function and fails the test. If nothing
// is thrown, the failure is recorded and a substitute error is returned so that the caller can go
// on.
inline KerrixError error_of(const std::function<void()>& body) {
  try {
    body();
  } catch (const KerrixError& error) {
    return error;
  }
  ADD_FAILURE() << "no error";
  return KerrixError::internal_error("no error");
}

// The documents of a term, with their frequencies and positions.
struct Posting {
  DocId doc = 0;
  uint32_t term_freq = 0;
  std::vector<uint32_t> positions;
  bool operator==(const Posting&) const = default;
};

inline std::vector<Posting> read_postings(const SegmentReader& reader, const Term& term,
                                          IndexRecordOption option = IndexRecordOption::WithFreqsAndPositions) {
  std::shared_ptr<const InvertedIndexReader> field = reader.inverted_index(term.field());
  std::vector<Posting> postings;
  const std::optional<TermInfo> info = field->get_term_info(term);
  // A term absent from the dictionary gives an empty list, not an error.
  if (!info) return postings;
  SegmentPostings cursor = field->read_postings_from_terminfo(*info, option);
  // Stops after doc_freq + 1 postings, so a cursor that never reaches TERMINATED cannot loop
  // forever, and the surplus posting still shows up in the caller's comparison.
  for (DocId doc = cursor.doc(); doc != TERMINATED && postings.size() <= info->doc_freq; doc = cursor.advance()) {
    Posting posting{doc, cursor.term_freq(), {}};
    cursor.positions(posting.positions);
    postings.push_back(std::move(posting));
  }
  // Corruption met while advancing is only flagged on the cursor, so it has to be asked for after
  // the loop.
  EXPECT_FALSE(cursor.corrupted());
  return postings;
}

inline std::vector<DocId> docs_of(const std::vector<Posting>& postings) {
  std::vector<DocId> docs;
  for (const Posting& posting : postings) docs.push_back(posting.doc);
  return docs;
}

}  // namespace kerrix::testing
