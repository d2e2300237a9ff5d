// The state and request handler of the MCP server: one per process, shared by every request.
//
//   McpService service(get_db_path(".") );          // reads metadata.json, registers the tools
//   nlohmann::json tools = service.handle_request("tools/list", nullptr);
//
// Thread safety: every member may be called from several threads at once. The embedding
// slot is the only mutable state; `semantic_search` holds its lock until its answer is
// built, so searches run one at a time and the model is loaded at most once at a time.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "embed/embedding_service.h"
#include "embed/model_type.h"
#include "mcp/tool_arguments.h"

namespace vexdig::mcp {

class McpService;

// The text a tool answers; it is always sent as one text item flagged as no error, also
// when it reports a failure.
struct ToolResult {
  std::string text;
};

// One tool: the description record clients list, and the operation that parses the call's
// arguments (throwing RpcError) and runs the tool.
struct ToolRoute {
  std::string name;
  std::string description;
  nlohmann::json input_schema;
  std::function<ToolResult(McpService&, const nlohmann::json& arguments)> call;
};

// The routes by tool name, in registration order.
using ToolRouter = std::vector<ToolRoute>;

// Adds `route` under its name; a route already registered under that name is replaced.
void register_tool(ToolRouter& router, ToolRoute route);

// Loads the embedding model that `semantic_search` uses (EmbeddingService::create by default).
using EmbeddingLoader = std::function<EmbeddingService(ModelType)>;

class McpService {
 public:
  // Reads "model_short_name" and "dimensions" of `store_path`/metadata.json when the file
  // exists (defaults "minilm-l6-q" and 384; a name that names no model also gives
  // "minilm-l6-q") and registers the three tools. The store itself is neither created nor
  // required. Throws vexdig::Error when the file cannot be read or is not valid JSON.
  explicit McpService(std::filesystem::path store_path, EmbeddingLoader load_model = EmbeddingService::create);

  // The "initialize" result for a client asking for `requested_version`.
  [[nodiscard]] nlohmann::json get_info(std::string_view requested_version) const;

  // The result of one request after the handshake (and of "initialize"); throws RpcError
  // for unknown methods and tools and for arguments that do not fit.
  [[nodiscard]] nlohmann::json handle_request(std::string_view method, const nlohmann::json& params);

  [[nodiscard]] ToolResult semantic_search(const SemanticSearchRequest& request);
  [[nodiscard]] ToolResult get_file_chunks(const GetFileChunksRequest& request) const;
  [[nodiscard]] ToolResult index_status() const;

  [[nodiscard]] const std::filesystem::path& store_path() const { return store_path_; }
  [[nodiscard]] ModelType model() const { return model_; }
  [[nodiscard]] std::size_t dimensions() const { return dimensions_; }
  // The "clientInfo" of the last "initialize" request (null before one).
  [[nodiscard]] nlohmann::json client_info() const;

 private:
  [[nodiscard]] nlohmann::json call_tool(const nlohmann::json& params);

  std::filesystem::path store_path_;
  ModelType model_ = ModelType::default_model();
  std::size_t dimensions_ = 384;
  ToolRouter router_;
  EmbeddingLoader load_model_;

  std::mutex embedding_lock_;
  std::optional<EmbeddingService> embedding_;  // filled by the first successful model load

  mutable std::mutex client_lock_;
  nlohmann::json client_info_;
};

}  // namespace vexdig::mcp
