// Small committed indexes over the query parser's test schemas, for running the queries it
// builds. No test framework needed: the fuzz target uses them too.
#pragma once

#include <fmt/format.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "kerrix/directory/mmap_directory.h"
#include "kerrix/index/index.h"
#include "kerrix/index/segment.h"
#include "kerrix/indexer/segment_writer.h"
#include "kerrix/reader/index_reader.h"
#include "kerrix/schema/value.h"
#include "parser_schemas.h"

namespace kerrix::testing {

// Store documents: content and signature "foo bar d<i>", chunk_id i, path "src/<i>", kind "Function".
inline std::vector<OwnedDocument> store_documents(size_t count) {
  std::vector<OwnedDocument> documents;
  for (size_t i = 0; i < count; ++i) {
    OwnedDocument document;
    document.add_text(Field{0}, fmt::format("foo bar d{}", i));
    document.add_text(Field{1}, fmt::format("fn foo{}", i));
    document.add(Field{2}, OwnedValue::u64(i));
    document.add_text(Field{3}, fmt::format("src/{}", i));
    document.add_text(Field{4}, "Function");
    documents.push_back(std::move(document));
  }
  return documents;
}

// One value of every field of the all-types schema per document.
inline std::vector<OwnedDocument> all_types_documents(size_t count) {
  std::vector<OwnedDocument> documents;
  for (size_t i = 0; i < count; ++i) {
    const auto n = static_cast<int64_t>(i);
    OwnedDocument document;
    document.add(Field{kCount}, OwnedValue::u64(i));
    document.add(Field{kDelta}, OwnedValue::i64(n - 2));
    document.add(Field{kRatio}, OwnedValue::f64(static_cast<double>(n) / 2));
    document.add(Field{kFlag}, OwnedValue::boolean(i % 2 == 0));
    document.add(Field{kAt}, OwnedValue::date(kerrix_common::DateTime::from_timestamp_nanos(n * 1'000'000'000)));
    document.add(Field{kTag}, OwnedValue::facet(Facet::from_text(fmt::format("/a/{}", i))));
    document.add(Field{kBlob}, OwnedValue::bytes(fmt::format("AB{}", i)));
    document.add(Field{kIp}, OwnedValue::ip_addr(ipv4_mapped(1, 2, 3, static_cast<uint8_t>(i))));
    document.add_text(Field{kBody}, fmt::format("big red d{}", i));
    document.add_text(Field{kNote}, "red note");
    document.add(Field{kFastNum}, OwnedValue::u64(i));
    documents.push_back(std::move(document));
  }
  return documents;
}

// The built-in analyzers and "nope" (the all-types schema's analyzer that parsers lack).
inline TokenizerManager index_tokenizers() {
  TokenizerManager tokenizers = TokenizerManager::with_builtin_analyzers();
  tokenizers.register_analyzer("nope", *tokenizers.get("default"));
  return tokenizers;
}

// One segment of `documents`, committed, in `folder`.
struct CommittedTestIndex {
  CommittedTestIndex(const std::filesystem::path& folder, Schema schema, const std::vector<OwnedDocument>& documents)
      : index(IndexBuilder().set_schema(std::move(schema)).set_tokenizers(index_tokenizers()).create(
            std::make_unique<MmapDirectory>(MmapDirectory::open(folder)))) {
    Segment segment = index.new_segment();
    SegmentWriter writer = SegmentWriter::for_segment(16'000'000, segment);
    for (size_t i = 0; i < documents.size(); ++i) writer.add_document({i + 1, documents[i]});
    (void)std::move(writer).finalize();
    IndexMeta meta = index.load_metas();
    meta.segments = {std::move(segment).with_max_doc(static_cast<uint32_t>(documents.size())).meta()};
    meta.opstamp = documents.size() + 1;
    save_metas(meta, index.directory());
  }

  [[nodiscard]] Searcher searcher() const {
    return IndexReaderBuilder(index).reload_policy(ReloadPolicy::Manual).try_into().searcher();
  }

  Index index;
};

}  // namespace kerrix::testing
