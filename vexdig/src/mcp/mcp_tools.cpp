// The three tools of the MCP server. Each reads the store afresh and answers one text:
// pretty JSON when it has data, otherwise a message, also for failures.
#include <algorithm>
#include <exception>
#include <string_view>
#include <system_error>

#include "mcp/mcp_service.h"
#include "mcp/tool_texts.h"
#include "vectordb/vector_store.h"

namespace vexdig::mcp {
namespace {

constexpr std::string_view kNoIndex = "Error: No index found. Run 'vexdig index' first to index the codebase.";
constexpr std::size_t kDefaultLimit = 10;

bool store_exists(const std::filesystem::path& store_path) {
  std::error_code ec;
  return std::filesystem::exists(store_path, ec);
}

// `prefix` and the failure's own message (not its causes).
ToolResult failure(std::string_view prefix, const std::exception& error) {
  return {std::string(prefix) + error.what()};
}

// `path` as seen from the project root: without the root's own prefix and without any
// leading "./", so that absolute, relative and "./" forms of one file compare equal.
std::string_view relative_to_root(std::string_view path, std::string_view root_prefix) {
  if (path.starts_with(root_prefix)) path.remove_prefix(root_prefix.size());
  while (path.starts_with("./")) path.remove_prefix(2);
  return path;
}

}  // namespace

ToolResult McpService::semantic_search(const SemanticSearchRequest& request) {
  if (!store_exists(store_path_)) return {std::string(kNoIndex)};
  std::optional<vectordb::VectorStore> store;
  try {
    store.emplace(vectordb::VectorStore::open(store_path_, dimensions_));
  } catch (const std::exception& e) {
    return failure("Error opening database: ", e);
  }

  const std::lock_guard lock(embedding_lock_);
  if (!embedding_) {
    try {
      embedding_.emplace(load_model_(model_));
    } catch (const std::exception& e) {
      return failure("Error initializing embedding service: ", e);
    }
  }
  std::vector<float> query;
  try {
    query = embedding_->embed_query(request.query);
  } catch (const std::exception& e) {
    return failure("Error embedding query: ", e);
  }
  std::vector<vectordb::VectorHit> found;
  try {
    // The store gives at most as many hits as it holds, whatever the limit.
    found = vectordb::search_answer(*store, query, request.limit.value_or(kDefaultLimit));
  } catch (const std::exception& e) {
    return failure("Error searching: ", e);
  }
  if (found.empty()) return {"No results found for the query."};
  std::vector<ScoredChunk> hits;
  hits.reserve(found.size());
  for (vectordb::VectorHit& hit : found) hits.push_back({std::move(hit.metadata), hit.score});
  return {hits_text(hits)};
}

ToolResult McpService::get_file_chunks(const GetFileChunksRequest& request) const {
  if (!store_exists(store_path_)) return {std::string(kNoIndex)};
  std::optional<vectordb::VectorStore> store;
  try {
    store.emplace(vectordb::VectorStore::open(store_path_, dimensions_));
  } catch (const std::exception& e) {
    return failure("Error opening database: ", e);
  }

  std::string root_prefix = store_path_.parent_path().string();
  if (!root_prefix.ends_with('/')) root_prefix += '/';
  const std::string_view wanted = relative_to_root(request.path, root_prefix);
  std::vector<ScoredChunk> hits;
  try {
    // One cursor over every record: ids have gaps once chunks were deleted and others added.
    const bosquet::lmdb::Txn txn = store->begin_read();
    store->for_each_chunk(txn, [&](std::uint32_t, const vectordb::ChunkMetadata& record) {
      if (relative_to_root(record.path, root_prefix) == wanted) hits.push_back({record, 1.0f});
    });
  } catch (const std::exception& e) {
    return failure("Error reading chunks: ", e);
  }
  // The scan runs in id order; equal start lines keep it.
  std::stable_sort(hits.begin(), hits.end(), [](const ScoredChunk& a, const ScoredChunk& b) {
    return a.record.start_line < b.record.start_line;
  });
  if (hits.empty()) return {"No chunks found for file: " + request.path};
  return {hits_text(hits)};
}

ToolResult McpService::index_status() const {
  IndexStatus status{.model = "none", .db_path = store_path_.string()};
  if (store_exists(store_path_)) {
    std::optional<vectordb::VectorStore> store;
    try {
      store.emplace(vectordb::VectorStore::open(store_path_, dimensions_));
    } catch (const std::exception& e) {
      return failure("Error opening database: ", e);
    }
    vectordb::StoreStats stats;
    try {
      stats = store->stats();
    } catch (const std::exception& e) {
      return failure("Error getting stats: ", e);
    }
    status.indexed = stats.indexed;
    status.total_chunks = stats.total_chunks;
    status.total_files = stats.total_files;
    status.model = std::string(model_.short_name());
    status.dimensions = stats.dimensions;
  }
  return {index_status_text(status)};
}

}  // namespace vexdig::mcp
