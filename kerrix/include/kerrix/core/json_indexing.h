// Indexing of a JSON field's object by the segment writer: every leaf becomes a term keyed
// by the leaf's path id (field, 'j', path id as u32 big-endian, the value's type code, the
// value bytes); the path bytes replace the id when the segment is written.
//
//   PathToUnorderedId paths;
//   IndexingPositionsPerPath positions;
//   JsonIndexer{analyzer, term, path_writer, postings_writer, context, paths, positions}.index_object(doc, object);
//   std::vector<std::string> sorted = paths.sorted_paths();   // ordered id → path bytes
//
// Everything belongs to one segment writer and its thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kerrix/doc_id.h"
#include "kerrix/postings/postings_writer.h"
#include "kerrix/schema/value.h"
#include "kerrix/tokenizer/text_analyzer.h"
#include "kerrix_common/json_path.h"

namespace kerrix {

// The type and the 8-byte big-endian term code of a u64, i64, f64, bool or date value (dates
// cut to whole seconds); nothing for the other kinds.
struct FixedWidthCode {
  Type type;
  uint64_t code;
};
[[nodiscard]] std::optional<FixedWidthCode> fixed_width_code(const OwnedValue& value);

// Ids for the JSON paths of one segment, in order of first use.
class PathToUnorderedId {
 public:
  [[nodiscard]] uint32_t get_or_allocate_unordered_id(std::string_view path);
  // The paths in byte order (position = ordered id), and the ordered id of every unordered id.
  [[nodiscard]] std::vector<std::string> sorted_paths() const;
  [[nodiscard]] std::vector<uint32_t> unordered_to_ordered_ids() const;
  [[nodiscard]] size_t size() const { return paths_.size(); }

 private:
  std::unordered_map<std::string, uint32_t> ids_;
  std::vector<std::string> paths_;  // by unordered id
};

// Positions continue across the text values of one path within a document.
using IndexingPositionsPerPath = std::unordered_map<uint32_t, IndexingPosition>;

// Walks one JSON value under the path writer's current path. Facet, bytes, IP address and
// pre-tokenized leaves throw KerrixError SchemaError ("not implemented: ...").
struct JsonIndexer {
  TextAnalyzer& analyzer;
  Term& term;  // the field's header on entry and on exit
  kerrix_common::JsonPathWriter& path;
  PostingsWriter& postings_writer;
  IndexingContext& context;
  PathToUnorderedId& path_ids;
  IndexingPositionsPerPath& positions;

  void index_object(DocId doc, const OwnedObject& object);
  void index_value(DocId doc, const OwnedValue& value);
};

}  // namespace kerrix
