/*
 * Builds the JSON text of search hits and of the index status. Both functions fill an ordered JSON
 * value and print it with the same indentation, and both turn a serialisation failure into an
 * empty container instead of letting the exception out.
 */
#include "mcp/tool_texts.h"

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>

#include "file/utf8.h"

namespace vexdig::mcp {
namespace {

// Keys in insertion order and floats of 32 bits, so that scores print as the float they are.
using TextJson =
    nlohmann::basic_json<nlohmann::ordered_map, std::vector, std::string, bool, std::int64_t, std::uint64_t, float>;

constexpr int kIndent = 2;

TextJson hit_json(const ScoredChunk& hit) {
  const vectordb::ChunkMetadata& record = hit.record;
  // A list made up of pairs that start with a string becomes an object, not an array.
  TextJson object = {
      {"path", record.path}, {"start_line", record.start_line}, {"end_line", record.end_line},
      {"kind", record.kind}, {"content", record.content},       {"score", hit.score},
  };
  if (record.signature) object["signature"] = *record.signature;
  if (record.context_prev) object["context_prev"] = *record.context_prev;
  if (record.context_next) object["context_next"] = *record.context_next;
  return object;
}

}  // namespace

std::string hits_text(const std::vector<ScoredChunk>& hits) {
  // Made an array explicitly: a default value is null and would print "null" for no hits.
  TextJson list = TextJson::array();
  for (const ScoredChunk& hit : hits) list.push_back(hit_json(hit));
  // dump throws on invalid UTF-8, so one such record turns the whole list into "[]".
  try {
    return list.dump(kIndent);
  } catch (const TextJson::exception&) {
    return "[]";
  }
}

std::string index_status_text(const IndexStatus& status) {
  const TextJson object = {
      {"indexed", status.indexed}, {"total_chunks", status.total_chunks}, {"total_files", status.total_files},
      {"model", status.model},     {"dimensions", status.dimensions},     {"db_path", to_utf8_lossy(status.db_path)},
  };
  try {
    return object.dump(kIndent);
  } catch (const TextJson::exception&) {
    return "{}";
  }
}

}  // namespace vexdig::mcp
