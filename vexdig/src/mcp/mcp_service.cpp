/*
 * Answers the methods of a Model Context Protocol server and routes tool calls to the service. The
 * constructor reads the model and vector size from the store's metadata and fills the tool table.
 * handle_request then picks the reply by method name, and tools/call looks the tool up in that
 * table, runs its handler and wraps the text. Failures leave as exceptions for the caller to turn
 * into error responses. Requests may come from several threads, so the client's details are kept
 * under a lock, while the table is read without one.
 */
#include "mcp/mcp_service.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "common/error.h"
#include "common/json_read.h"
#include "file/utf8.h"
#include "mcp/rpc_error.h"

namespace vexdig::mcp {
namespace {

using nlohmann::json;

constexpr std::string_view kServerName = "vexdig";
constexpr std::string_view kServerVersion = "0.1.0";
constexpr std::string_view kInstructions =
    "Vexdig is a semantic code search tool. Use semantic_search to find code by meaning, get_file_chunks to see "
    "all chunks in a file, and index_status to check if the index is ready.";
// The revision answered unless the client asks for another one listed here.
constexpr std::string_view kProtocolVersion = "2025-03-26";
// The default revision must be listed here too, or a client asking for it would be treated as
// asking for an unknown one.
constexpr std::array<std::string_view, 2> kProtocolVersions = {"2025-03-26", "2024-11-05"};
// Stands in when metadata.json is absent or names no unsigned "dimensions".
constexpr std::size_t kDefaultDimensions = 384;

const char* const kSchemaDialect = "https://json-schema.org/draft/2020-12/schema";

// The schema only tells clients what to send. call_tool does not check arguments against it; they
// go to parse_semantic_search_request, so the two must be kept in step.
json semantic_search_schema() {
  return {
      {"$schema", kSchemaDialect},
      {"title", "SemanticSearchRequest"},
      {"type", "object"},
      {"properties",
       {{"query", {{"type", "string"}, {"description", "The search query (natural language or code snippet)"}}},
        {"limit",
         {{"type", "integer"},
          {"format", "uint"},
          {"minimum", 0},
          {"nullable", true},
          {"description", "Maximum number of results to return (default: 10)"}}}}},
      {"required", {"query"}},
  };
}

json get_file_chunks_schema() {
  return {
      {"$schema", kSchemaDialect},
      {"title", "GetFileChunksRequest"},
      {"type", "object"},
      {"properties", {{"path", {{"type", "string"}, {"description", "Path to the file (relative to project root)"}}}}},
      {"required", {"path"}},
  };
}

// The order of registration is the order in which tools/list shows the tools. Each handler
// receives the service as an argument, so the table holds no pointer back to its owner.
ToolRouter build_router() {
  ToolRouter router;
  register_tool(router, {"semantic_search",
                         "Search the codebase using semantic similarity. Returns code chunks that are semantically "
                         "similar to the query.",
                         semantic_search_schema(), [](McpService& service, const json& arguments) {
                           return service.semantic_search(parse_semantic_search_request(arguments));
                         }});
  register_tool(router, {"get_file_chunks",
                         "Get all indexed chunks from a specific file. Useful for understanding the structure of a "
                         "file.",
                         get_file_chunks_schema(), [](McpService& service, const json& arguments) {
                           return service.get_file_chunks(parse_get_file_chunks_request(arguments));
                         }});
  // This tool takes no arguments and ignores whatever is sent. json::object() is spelt out because
  // empty braces would give null instead of an empty object.
  register_tool(router, {"index_status",
                         "Get the status of the semantic search index including model info and statistics.",
                         {{"type", "object"}, {"properties", json::object()}},
                         [](McpService& service, const json&) { return service.index_status(); }});
  return router;
}

// Separate from the struct of the same name in the index code: it holds the resolved model instead
// of its names, and its defaults describe a store without metadata.
struct IndexMetadata {
  ModelType model = ModelType::default_model();
  std::size_t dimensions = kDefaultDimensions;
};

// The model and vector size named by the store's metadata.json; defaults when it is absent.
IndexMetadata read_index_metadata(const std::filesystem::path& store_path) {
  const std::filesystem::path file = store_path / "metadata.json";
  std::error_code ec;
  // With the error_code overload a failed lookup does not throw; it gives false and so leads to
  // the defaults as well.
  if (!std::filesystem::exists(file, ec)) return {};

  std::ifstream stream(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << stream.rdbuf();
  // Tests the file stream, which is in a failed state when the open failed. The string stream
  // would be the wrong one to test, since inserting an empty file sets its fail bit.
  if (!stream) throw Error(fmt::format("Failed to read {}: {}", file.string(), std::generic_category().message(errno)));
  const std::string text = std::move(bytes).str();
  if (!is_valid_utf8(text))
    throw Error(fmt::format("Failed to read {}: stream did not contain valid UTF-8", file.string()));
  json document;
  try {
    document = parse_json(text);
  } catch (const Error& e) {
    // Rethrown with the file's path, which the parser's message cannot know from the text alone.
    throw Error(fmt::format("Failed to parse {}: {}", file.string(), e.what()));
  }

  IndexMetadata metadata;
  // Valid JSON of an unexpected shape is tolerated: each member is taken on its own, and one that
  // is missing or of the wrong type keeps its default.
  if (!document.is_object()) return metadata;
  if (const auto name = document.find("model_short_name"); name != document.end() && name->is_string()) {
    // A name no model answers to keeps the default: the model that builds stores.
    metadata.model = ModelType::from_str(name->get<std::string>()).value_or(ModelType::default_model());
  }
  // Accepts 384 but not -1, 384.0 or "384"; those leave the default in place.
  if (const auto dimensions = document.find("dimensions");
      dimensions != document.end() && dimensions->is_number_unsigned()) {
    metadata.dimensions = dimensions->get<std::size_t>();
  }
  return metadata;
}

// json::array keeps "content" a list although it has one entry. "isError" is constant because a
// failing handler throws and never gets here.
json text_result(const ToolResult& result) {
  return {{"content", json::array({{{"type", "text"}, {"text", result.text}}})}, {"isError", false}};
}

}  // namespace

// Names stay unique: a route with a known name replaces the old one in its place in the list, and
// a new name goes to the end.
void register_tool(ToolRouter& router, ToolRoute route) {
  const auto same =
      std::find_if(router.begin(), router.end(), [&](const ToolRoute& r) { return r.name == route.name; });
  if (same != router.end()) {
    *same = std::move(route);
  } else {
    router.push_back(std::move(route));
  }
}

McpService::McpService(std::filesystem::path store_path, EmbeddingLoader load_model)
    : store_path_(std::move(store_path)), load_model_(std::move(load_model)) {
  // Reads through the member because the parameter has been moved from. An exception here means
  // that no service is built, so an unreadable metadata file stops the start.
  const IndexMetadata metadata = read_index_metadata(store_path_);
  model_ = metadata.model;
  dimensions_ = metadata.dimensions;
  // tools/list and tools/call read the table without a lock, so it must not change once requests
  // are being served.
  router_ = build_router();
}

// A listed revision is echoed and anything else gets the default: "2024-11-05" comes back
// unchanged, while "2023-01-01" or an empty text is answered with "2025-03-26".
json McpService::get_info(std::string_view requested_version) const {
  const bool known =
      std::find(kProtocolVersions.begin(), kProtocolVersions.end(), requested_version) != kProtocolVersions.end();
  return {
      {"protocolVersion", known ? requested_version : kProtocolVersion},
      {"capabilities", {{"tools", json::object()}}},
      {"serverInfo", {{"name", kServerName}, {"version", kServerVersion}}},
      {"instructions", kInstructions},
  };
}

// Returns a copy made under the lock, because an "initialize" handled on another thread may
// replace the value at the same time.
json McpService::client_info() const {
  const std::lock_guard lock(client_lock_);
  return client_info_;
}

json McpService::handle_request(std::string_view method, const json& params) {
  if (method == "initialize") {
    std::string requested;
    // Missing or odd parameters are no error: the requested version stays empty, which selects the
    // default revision, and the stored client details are left alone.
    if (params.is_object()) {
      if (const auto version = params.find("protocolVersion"); version != params.end() && version->is_string()) {
        requested = version->get<std::string>();
      }
      const std::lock_guard lock(client_lock_);
      // Replaces the earlier details as a whole; an object without "clientInfo" resets them to
      // null.
      client_info_ = params.value("clientInfo", json());
    }
    return get_info(requested);
  }
  if (method == "ping") return json::object();
  if (method == "tools/list") {
    json tools = json::array();
    for (const ToolRoute& route : router_) {
      tools.push_back({{"name", route.name}, {"description", route.description}, {"inputSchema", route.input_schema}});
    }
    return {{"tools", std::move(tools)}};
  }
  if (method == "tools/call") return call_tool(params);
  // This and the next three methods get empty lists instead of an error, although get_info
  // announces tools only.
  if (method == "completion/complete") return {{"completion", {{"values", json::array()}}}};
  if (method == "prompts/list") return {{"prompts", json::array()}};
  if (method == "resources/list") return {{"resources", json::array()}};
  if (method == "resources/templates/list") return {{"resourceTemplates", json::array()}};
  // Prompts, resources and logging are not offered: "prompts/get", "resources/read",
  // "resources/subscribe", "logging/setLevel" and every unknown method end here.
  throw RpcError(kMethodNotFound, std::string(method));
}

json McpService::call_tool(const json& params) {
  if (!params.is_object() || !params.contains("name") || !params["name"].is_string()) {
    throw RpcError(kInvalidParams, "failed to deserialize parameters: missing field `name`");
  }
  const std::string name = params["name"].get<std::string>();
  const auto route = std::find_if(router_.begin(), router_.end(), [&](const ToolRoute& r) { return r.name == name; });
  // The method itself exists, so an unknown tool counts as a bad parameter and not as an unknown
  // method.
  if (route == router_.end()) throw RpcError(kInvalidParams, "tool not found");
  // Absent arguments reach the handler as null, so handlers must cope with a value that is no
  // object.
  return text_result(route->call(*this, params.value("arguments", json())));
}

}  // namespace vexdig::mcp
