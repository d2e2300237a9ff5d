// Scripted sessions piped into `vexdig mcp`.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "test_store.h"
#include "test_support/run_command.h"
#include "test_support/temp_dir.h"
#include "test_paths.h"

namespace vexdig::mcp {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The handshake uses id 0. The sessions number their own requests from 1, so its answer can be
// found under key 0 without a clash.
const json kInitialize = {{"jsonrpc", "2.0"},
                          {"id", 0},
                          {"method", "initialize"},
                          {"params",
                           {{"protocolVersion", "2025-03-26"},
                            {"capabilities", json::object()},
                            {"clientInfo", {{"name", "script"}, {"version", "1.0"}}}}}};
// Without an id this is a notification, so it gets no answer and adds nothing to the expected
// number of responses.
const json kInitialized = {{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}};

// Null params leave the member out of the message, whereas an empty object is sent as it is.
json request(int id, const std::string& method, const json& params = nullptr) {
  json message = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
  if (!params.is_null()) message["params"] = params;
  return message;
}

// Wraps a tool call in a tools/call request. As in request, null arguments are left out, which
// lets a test call a tool with no arguments member at all.
json call(int id, const std::string& tool, const json& arguments = nullptr) {
  json params = {{"name", tool}};
  if (!arguments.is_null()) params["arguments"] = arguments;
  return request(id, "tools/call", params);
}

// The handshake, then `messages`, one per line.
std::string session(const std::vector<json>& messages) {
  // Nothing marks the end of a session: the input just stops after the last message, and the
  // server is expected to finish its answers and exit.
  std::string input = kInitialize.dump() + "\n" + kInitialized.dump() + "\n";
  for (const json& message : messages) input += message.dump() + "\n";
  return input;
}

// Empty text gives no lines, a last line without a newline still counts, and a blank line becomes
// an empty string. The tests rely on this when they compare the number of lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

test_support::CommandResult run_mcp(const std::filesystem::path& project, const std::string& input) {
  test_support::CommandOptions options;
  options.input = input;
  // The log is asked for at its most detailed level. The tests still compare standard error as a
  // whole, which shows that mcp does not let the log through.
  options.env = {{"CORVANE_CACHE_DIR", CORVANE_MODEL_CACHE},
                 {"HF_HOME", std::nullopt},
                 {"HF_ENDPOINT", "http://127.0.0.1:1"},
                 {"VEXDIG_LOG", "vexdig=trace"},
                 {"NO_COLOR", std::nullopt}};
  return test_support::run_command({VEXDIG_BINARY, "mcp", project.string()}, options);
}

// Every line of standard output parsed as a JSON-RPC response, by id.
std::map<int, json> responses_by_id(const std::string& out) {
  std::map<int, json> responses;
  for (const std::string& line : lines_of(out)) {
    json message;
    // A stray line is recorded as a failure, and the loop goes on, so the remaining answers are
    // still checked.
    try {
      message = json::parse(line);
    } catch (const json::exception& e) {
      ADD_FAILURE() << "not JSON on standard output: " << line;
      continue;
    }
    EXPECT_EQ(message["jsonrpc"], "2.0") << line;
    // message is not const, so reading a missing id adds a null instead of breaking the rules of
    // the library, and the check then fails in the normal way.
    EXPECT_TRUE(message["id"].is_number_integer()) << line;
    // The EXPECT above does not stop the loop, and get<int> would throw on a null id, so the type
    // is tested again. If an id came twice, the later answer would replace the earlier one.
    if (message["id"].is_number_integer()) responses[message["id"].get<int>()] = message;
  }
  return responses;
}

std::string golden(const std::string& name) {
  return test_support::read_file(std::filesystem::path(MCP_GOLDEN_DIR) / name);
}

std::string text_of(const json& response) {
  // The response must have a result, since a const json may not be read with [] at a missing key.
  // A tool that cannot do its work may still have isError false: ErrorTable reads the "No index
  // found" text through here.
  EXPECT_EQ(response["result"]["isError"], false) << response;
  return response["result"]["content"][0]["text"].get<std::string>();
}

// What standard error holds, in this order, after a successful start. The tests compare it whole,
// so any further line fails them.
std::vector<std::string> ready_lines(const std::filesystem::path& project) {
  return {"Starting vexdig MCP server...", "Database path: " + (project / ".vexdig.db").string(),
          "MCP server ready. Waiting for requests..."};
}

TEST(McpCommandTest, HandshakeAndToolsWithoutAStore) {
  test_support::TempDir project;
  const auto result = run_mcp(project.path(), session({request(1, "tools/list"), call(2, "index_status")}));
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(lines_of(result.err), ready_lines(project.path()));
  std::map<int, json> responses = responses_by_id(result.out);
  // The three answers belong to the handshake, the tool list and the status call.
  ASSERT_EQ(responses.size(), 3u) << result.out;
  // Both sides are compared as parsed JSON, so neither the layout nor the order of keys in the
  // golden file matters.
  EXPECT_EQ(responses[0]["result"], json::parse(golden("server_info.json")));
  EXPECT_EQ(responses[1]["result"], json::parse(golden("tools_list.json")));
  EXPECT_EQ(json::parse(text_of(responses[2]))["model"], "none");
  // Asking for the status must not create the store as a side effect.
  EXPECT_FALSE(std::filesystem::exists(project.path() / ".vexdig.db"));
}

TEST(McpCommandTest, ErrorTable) {
  test_support::TempDir project;
  // Good and bad lines share one session, so each error must leave the server able to answer the
  // next line. The array is a batch whose middle member is a notification and gets no answer. The
  // request with id 13 has 100000 nested brackets and is refused for its depth, so its id does not
  // come back.
  const std::string input =
      session({call(1, "search", {{"query", "x"}}),
               call(2, "semantic_search"),
               call(3, "semantic_search", {{"query", "x"}, {"limit", -1}}),
               call(4, "semantic_search", {{"query", "x"}, {"limit", 2.5}}),
               call(5, "semantic_search", {{"query", "x"}, {"limit", nullptr}}),
               request(6, "logging/setLevel", {{"level", "debug"}}),
               request(7, "prompts/list"),
               request(8, "ping"),
               call(9, "index_status", {{"whatever", {1, 2}}}),
               {{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"}, {"params", {{"requestId", 99}}}},
               request(10, "resources/templates/list")}) +
      "{not json\n" + json::array({request(11, "ping"), kInitialized, request(12, "prompts/get")}).dump() + "\n" +
      R"({"jsonrpc":"2.0","id":13,"method":"ping","params":{"p":)" + std::string(100000, '[') +
      std::string(100000, ']') + "}}\n" + request(14, "ping").dump() + "\n";
  const auto result = run_mcp(project.path(), input);
  EXPECT_EQ(result.status, 0) << result.err;
  // responses_by_id does not fit here: it wants an integer id on each line, while this session
  // also returns a batch as an array and two errors with a null id.
  std::map<int, json> responses;
  std::vector<json> others;
  for (const std::string& line : lines_of(result.out)) {
    const json message = json::parse(line);
    if (message.is_array()) {
      // The members of the batch are filed like single answers, so the checks below need not know
      // how they arrived.
      for (const json& member : message) responses[member["id"].get<int>()] = member;
    } else if (message["id"].is_number_integer()) {
      responses[message["id"].get<int>()] = message;
    } else {
      others.push_back(message);
    }
  }
  auto error_of = [&](int id) { return responses[id]["error"]; };
  EXPECT_EQ(error_of(1), json({{"code", -32602}, {"message", "tool not found"}}));
  EXPECT_EQ(error_of(2)["code"], -32602);
  EXPECT_THAT(error_of(2)["message"].get<std::string>(),
              ::testing::AllOf(StartsWith("failed to deserialize parameters: "), HasSubstr("query")));
  for (int id : {3, 4}) {
    EXPECT_EQ(error_of(id)["code"], -32602) << id;
    EXPECT_THAT(error_of(id)["message"].get<std::string>(), StartsWith("failed to deserialize parameters: ")) << id;
  }
  // A null limit counts as no limit given: unlike -1 and 2.5, it gets past the parameters, and the
  // call ends at the missing index. That outcome is a text result and not a protocol error.
  EXPECT_EQ(text_of(responses[5]), "Error: No index found. Run 'vexdig index' first to index the codebase.");
  EXPECT_EQ(error_of(6), json({{"code", -32601}, {"message", "logging/setLevel"}}));
  EXPECT_EQ(responses[7]["result"], json({{"prompts", json::array()}}));
  EXPECT_EQ(responses[8]["result"], json::object());
  EXPECT_EQ(json::parse(text_of(responses[9]))["indexed"], false);
  EXPECT_EQ(responses[10]["result"], json({{"resourceTemplates", json::array()}}));
  EXPECT_EQ(responses[11]["result"], json::object());
  EXPECT_EQ(error_of(12), json({{"code", -32601}, {"message", "prompts/get"}}));
  ASSERT_EQ(others.size(), 2u) << "notifications get no answer; the bad lines get one each";
  // others keeps the order of the output, so the line that is not JSON comes first and the deeply
  // nested one second.
  EXPECT_EQ(others[0]["error"]["code"], -32700);
  EXPECT_THAT(others[0]["error"]["message"].get<std::string>(),
              StartsWith("Parse error: invalid JSON at line 1, column "));
  EXPECT_TRUE(others[0]["id"].is_null());
  EXPECT_EQ(others[1]["error"],
            json({{"code", -32600}, {"message", "Invalid Request: nested deeper than 128 levels"}}));
  EXPECT_TRUE(others[1]["id"].is_null());
  EXPECT_EQ(responses[14]["result"], json::object());  // the server goes on
  // The ids are 0, 1 to 12 and 14. Id 13 is absent because its line was answered with a null id.
  EXPECT_EQ(responses.size(), 14u);
  // The JSON library puts this marker into its own exception texts, so finding it would mean that
  // such a text was passed on unchanged.
  EXPECT_THAT(result.out, Not(HasSubstr("json.exception")));
}

TEST(McpCommandTest, FailedHandshakes) {
  struct Case {
    const char* name;
    std::string input;
  };
  // Each input breaks the order of initialize followed by notifications/initialized at a different
  // point, or stops before it is complete. A correct initialize after a wrong first message does
  // not save the session.
  const std::vector<Case> cases = {
      {"empty input", ""},
      {"blank lines", "\n\n"},
      {"not JSON", "hello\n"},
      {"ping first", request(1, "ping").dump() + "\n" + kInitialize.dump() + "\n"},
      {"notification first", kInitialized.dump() + "\n" + kInitialize.dump() + "\n"},
      {"initialize as a notification", json({{"jsonrpc", "2.0"}, {"method", "initialize"}}).dump() + "\n"},
      {"no initialized notification", kInitialize.dump() + "\n"},
  };
  test_support::TempDir project;
  for (const Case& c : cases) {
    const auto result = run_mcp(project.path(), c.input);
    EXPECT_EQ(result.status, 1) << c.name;
    const std::vector<std::string> err = lines_of(result.err);
    // The third line of a good start says that the server is ready. Here the error stands in that
    // place.
    ASSERT_EQ(err.size(), 3u) << c.name << ": " << result.err;
    EXPECT_EQ(err[0], "Starting vexdig MCP server...");
    EXPECT_THAT(err[2], StartsWith("Error: ")) << c.name;
    // Only an initialize request is ever answered before the handshake is complete.
    for (const std::string& line : lines_of(result.out)) EXPECT_EQ(json::parse(line)["id"], 0) << c.name;
  }
}

TEST(McpCommandTest, StartFailures) {
  test_support::TempDir project;
  // A damaged metadata.json must stop the server, and not be taken for a project without an index,
  // which would start normally.
  project.write(".vexdig.db/metadata.json", "{oops");
  auto result = run_mcp(project.path(), session({}));
  EXPECT_EQ(result.status, 1);
  // The input holds a complete handshake, but the failure comes before any of it is answered.
  EXPECT_EQ(result.out, "");
  std::vector<std::string> err = lines_of(result.err);
  ASSERT_EQ(err.size(), 3u) << result.err;
  EXPECT_EQ(err[1], "Database path: " + (project.path() / ".vexdig.db").string());
  // The place in the message follows from the text "{oops": the brace is column 1, and the letter
  // after it, where a quoted key should begin, is column 2.
  EXPECT_EQ(err[2], "Error: Failed to parse " + (project.path() / ".vexdig.db/metadata.json").string() +
                        ": invalid JSON at line 1, column 2: syntax error while parsing object key - invalid literal; "
                        "last read: '{o'; expected string literal");

  result = run_mcp(project.path() / "no-such-folder", session({}));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  // A missing folder is noticed before the first status line, so the error is all that standard
  // error holds.
  EXPECT_EQ(result.err, "Error: No such file or directory (os error 2)\n");
}

TEST(McpCommandTest, LinkedProjectUsesTheResolvedFolder) {
  test_support::TempDir project;
  project.mkdir("real");
  std::filesystem::create_directory_symlink(project.path() / "real", project.path() / "link");
  const auto result = run_mcp(project.path() / "link", session({}));
  EXPECT_EQ(result.status, 0);
  // The path printed goes through the real folder and not through the link, so both names lead to
  // the same store.
  EXPECT_THAT(lines_of(result.err),
              ::testing::Contains("Database path: " + (project.path() / "real/.vexdig.db").string()));
}

// The fixture model embeds the queries; the store's vectors are unit axes.
TEST(McpCommandTest, ToolsOnAStoreWithTheFixtureModel) {
  test_support::TempDir project;
  std::vector<testing::StoredChunk> chunks = testing::fixture_chunks("./src/lib.rs");
  for (std::size_t i = 0; i < 10; ++i) {
    // Ten chunks in one more file, each with its own axis from 10 to 19, bring the store to the 14
    // chunks in 4 files that index_status has to report at the end.
    chunks.push_back({.path = "src/extra.rs", .start_line = i, .end_line = i + 1, .content = "extra", .axis = 10 + i});
  }
  testing::store_chunks(project.path() / ".vexdig.db", chunks);

  const auto result = run_mcp(project.path(), session({call(1, "semantic_search", {{"query", "parse the config"}}),
                                                       call(2, "semantic_search", {{"query", "main"}, {"limit", 3}}),
                                                       call(3, "get_file_chunks", {{"path", "src/lib.rs"}}),
                                                       call(4, "index_status", json::object())}));
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(lines_of(result.err), ready_lines(project.path())) << "loading the model prints nothing";
  std::map<int, json> responses = responses_by_id(result.out);
  ASSERT_EQ(responses.size(), 5u) << result.out;
  const json ten = json::parse(text_of(responses[1]));
  // The call gave no limit and 14 chunks are stored, so the 10 hits show the default limit at
  // work. The call with limit 3 is checked below.
  EXPECT_EQ(ten.size(), 10u);
  for (const json& hit : ten) {
    EXPECT_TRUE(hit["score"].is_number()) << hit;
    // The member has to be absent; a null value would fail here too.
    EXPECT_FALSE(hit.contains("docstring"));
  }
  EXPECT_EQ(json::parse(text_of(responses[2])).size(), 3u);
  EXPECT_EQ(json::parse(text_of(responses[3])).size(), 2u);
  const json status = json::parse(text_of(responses[4]));
  // The name comes from the store that was just written; without a store the same tool answers
  // "none".
  EXPECT_EQ(status["model"], "minilm-l6-q");
  EXPECT_EQ(status["total_chunks"], 14);
  EXPECT_EQ(status["total_files"], 4);
  EXPECT_EQ(status["indexed"], true);
}

}  // namespace
}  // namespace vexdig::mcp
