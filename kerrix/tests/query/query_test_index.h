// A committed index of a chosen schema whose segments hold chosen documents, with a
// searcher over it, and the doc ids a query matches.
#pragma once

#include <utility>
#include <vector>

#include "kerrix/index/segment_component.h"
#include "kerrix/reader/index_reader.h"
#include "chunk_documents.h"
#include "segment_test_support.h"

namespace kerrix::testing {

struct QueryTestIndex : TempIndex {
  QueryTestIndex(Schema schema, const std::vector<std::vector<OwnedDocument>>& segments)
      : TempIndex(std::move(schema)), searcher(commit(segments)) {}

  Searcher searcher;

 private:
  [[nodiscard]] Searcher commit(const std::vector<std::vector<OwnedDocument>>& segments) const {
    IndexMeta meta = index.load_metas();
    for (const std::vector<OwnedDocument>& documents : segments) {
      meta.segments.push_back(write_segment(index, documents).segment.meta());
    }
    meta.opstamp = 1000;
    save_metas(meta, index.directory());
    return IndexReaderBuilder(index).reload_policy(ReloadPolicy::Manual).try_into().searcher();
  }
};

// (segment ordinal, doc id) of every match, in order, with scoring as given.
inline std::vector<std::pair<uint32_t, DocId>> matches(const Searcher& searcher, const Query& query,
                                                       bool scoring = false) {
  const std::unique_ptr<Weight> weight =
      query.weight(scoring ? EnableScoring::enabled_from_searcher(searcher) : EnableScoring::disabled_from_searcher(searcher));
  std::vector<std::pair<uint32_t, DocId>> found;
  for (uint32_t ord = 0; ord < searcher.segment_readers().size(); ++ord) {
    const std::unique_ptr<Scorer> scorer = weight->scorer(searcher.segment_reader(ord), 1.0f);
    for (DocId doc = scorer->doc(); doc != TERMINATED; doc = scorer->advance()) found.emplace_back(ord, doc);
  }
  return found;
}

// The doc ids of the matches in a one-segment index.
inline std::vector<DocId> matching_docs(const Searcher& searcher, const Query& query, bool scoring = false) {
  std::vector<DocId> docs;
  for (const auto& [ord, doc] : matches(searcher, query, scoring)) docs.push_back(doc);
  return docs;
}

}  // namespace kerrix::testing

namespace kerrix::testing {

// The project's full-text schema: chunk_id, content, path, signature, kind.
inline Schema project_schema() {
  const TextFieldIndexing positions{.record = IndexRecordOption::WithFreqsAndPositions, .tokenizer = "default"};
  const TextFieldIndexing whole{.record = IndexRecordOption::Basic, .tokenizer = "raw"};
  SchemaBuilder builder;
  builder.add_field({"chunk_id", FieldType::u64({.indexed = true, .stored = true})});
  builder.add_field({"content", FieldType::text({.indexing = positions})});
  builder.add_field({"path", FieldType::text({.indexing = whole, .stored = true})});
  builder.add_field({"signature", FieldType::text({.indexing = positions})});
  builder.add_field({"kind", FieldType::text({.indexing = whole, .stored = true})});
  return std::move(builder).build();
}

inline Term content_word(std::string_view text) { return Term::from_field_text(kContent, text); }

// Chunk i with content texts[i] and path "src/<i>.rs".
inline std::vector<OwnedDocument> chunks(const std::vector<std::string>& texts) {
  std::vector<OwnedDocument> documents;
  for (size_t i = 0; i < texts.size(); ++i) {
    OwnedDocument document;
    document.add(kChunkId, OwnedValue::u64(i));
    document.add_text(kContent, texts[i]);
    document.add_text(kPath, "src/" + std::to_string(i) + ".rs");
    document.add_text(Field{4}, "Function");
    documents.push_back(std::move(document));
  }
  return documents;
}

}  // namespace kerrix::testing
