/*
 * Drives the service in-process through handle_request, without pipes or a real model. Tests build
 * a store in a temporary folder, optionally add metadata, and then create the service, because the
 * metadata is read when the service is constructed. A fake loader gives each query the same vector
 * and counts model loads, which makes scores predictable and lazy loading visible. Tool answers
 * pass through one helper that checks the result envelope and returns the text, which is then
 * compared with golden files or exact strings.
 */
#include "mcp/mcp_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "common/error.h"
#include "mcp/rpc_error.h"
#include "test_store.h"
#include "test_support/temp_dir.h"
#include "test_paths.h"

namespace vexdig::mcp {
namespace {

using nlohmann::json;
using testing::fixture_chunks;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::store_chunks;
using testing::StoredChunk;

std::string golden(const std::string& name) {
  return test_support::read_file(std::filesystem::path(MCP_GOLDEN_DIR) / name);
}

// Golden text files end with a newline that the tool texts lack. At most one is removed, so
// "a\n\n" becomes "a\n" and extra blank lines still show as a difference.
std::string without_final_newline(std::string text) {
  if (text.ends_with('\n')) text.pop_back();
  return text;
}

// A loader of a stand-in model whose every query vector is the unit axis 0; it counts its
// loads and fails the first `failures` of them.
struct FakeLoader {
  // Atomic because searches on several threads may reach the loader at once.
  std::atomic<int> loads{0};
  int failures = 0;

  EmbeddingLoader loader() {
    // Captures this, so copies of the function share one counter and the FakeLoader must outlive
    // the services that use it.
    return [this](ModelType model) {
      // The count goes up before the comparison, so failed loads are counted too. With failures =
      // 1 the first call sees 1 <= 1 and throws, and the second sees 2 <= 1 and succeeds.
      if (++loads <= failures) throw Error("Failed to initialize embedding model: no model files");
      return EmbeddingService(Embedder(
          [](std::span<const std::string> texts) {
            return std::vector<std::vector<float>>(texts.size(), testing::unit_axis(0));
          },
          model));
    };
  }
};

// GoogleTest builds a new fixture object for each test, so the folder and the load counter start
// fresh.
class McpServiceTest : public ::testing::Test {
 protected:
  std::filesystem::path store_path() const { return project.path() / ".vexdig.db"; }
  // Each call constructs a new service that sees the metadata as it is at that moment. Write
  // metadata.json before calling this.
  McpService service() { return McpService(store_path(), fake.loader()); }

  test_support::TempDir project;
  FakeLoader fake;
};

// Tool failures such as a missing index also arrive with isError false and a text that starts with
// "Error", so this helper serves both the success and the failure tests.
std::string tool_text(McpService& service, const std::string& name, const json& arguments) {
  const json result = service.handle_request("tools/call", {{"name", name}, {"arguments", arguments}});
  EXPECT_EQ(result["isError"], false);
  EXPECT_EQ(result["content"].size(), 1u);
  EXPECT_EQ(result["content"][0]["type"], "text");
  return result["content"][0]["text"].get<std::string>();
}

TEST_F(McpServiceTest, ToolListMatchesGolden) {
  McpService mcp = service();
  const json listed = mcp.handle_request("tools/list", nullptr);
  EXPECT_EQ(listed, json::parse(golden("tools_list.json")));
  // Null params and an empty object must give the same list.
  EXPECT_EQ(mcp.handle_request("tools/list", json::object()), listed);
}

TEST_F(McpServiceTest, InitializeAnswersServerInfoAndRecordsTheClient) {
  McpService mcp = service();
  const json info = mcp.handle_request("initialize", {{"protocolVersion", "2025-03-26"},
                                                      {"capabilities", json::object()},
                                                      {"clientInfo", {{"name", "agent"}, {"version", "1"}}}});
  EXPECT_EQ(info, json::parse(golden("server_info.json")));
  // The clientInfo object is kept exactly as it was sent.
  EXPECT_EQ(mcp.client_info(), json({{"name", "agent"}, {"version", "1"}}));
  // An older revision that this server speaks is answered in kind; an unknown one gets ours.
  EXPECT_EQ(mcp.get_info("2024-11-05")["protocolVersion"], "2024-11-05");
  EXPECT_EQ(mcp.get_info("2099-01-01")["protocolVersion"], "2025-03-26");
}

TEST_F(McpServiceTest, DispatchTable) {
  McpService mcp = service();
  // These methods answer with empty results rather than an error, even when params is null.
  EXPECT_EQ(mcp.handle_request("ping", nullptr), json::object());
  EXPECT_EQ(mcp.handle_request("prompts/list", nullptr), json({{"prompts", json::array()}}));
  EXPECT_EQ(mcp.handle_request("resources/list", nullptr), json({{"resources", json::array()}}));
  EXPECT_EQ(mcp.handle_request("resources/templates/list", nullptr), json({{"resourceTemplates", json::array()}}));
  EXPECT_EQ(mcp.handle_request("completion/complete", nullptr), json({{"completion", {{"values", json::array()}}}}));

  for (const char* method : {"prompts/get", "resources/read", "resources/subscribe", "resources/unsubscribe",
                             "logging/setLevel", "no/such"}) {
    // A try block instead of EXPECT_THROW, because both the code and the text of the error are
    // checked. ADD_FAILURE does not throw, so the catch cannot swallow it.
    try {
      (void)mcp.handle_request(method, nullptr);
      ADD_FAILURE() << method;
    } catch (const RpcError& e) {
      EXPECT_EQ(e.code(), kMethodNotFound) << method;
      // The error text is the bare method name.
      EXPECT_STREQ(e.what(), method);
    }
  }
  // An unknown tool is a fault in the params of a known method, so its code differs from that of
  // an unknown method. The name "search" has no match because the tool is called semantic_search.
  try {
    (void)mcp.handle_request("tools/call", {{"name", "search"}});
    ADD_FAILURE();
  } catch (const RpcError& e) {
    EXPECT_EQ(e.code(), kInvalidParams);
    EXPECT_STREQ(e.what(), "tool not found");
  }
}

TEST_F(McpServiceTest, ReplacingARouteKeepsOneEntry) {
  ToolRouter router;
  // The handlers are null, which is fine here since no route is called.
  register_tool(router, {"a", "first", json::object(), nullptr});
  register_tool(router, {"b", "other", json::object(), nullptr});
  register_tool(router, {"a", "second", json::object(), nullptr});
  // Must hold before router[0] is read. The second "a" takes the place of the first at index 0
  // instead of moving behind "b".
  ASSERT_EQ(router.size(), 2u);
  EXPECT_EQ(router[0].description, "second");
}

TEST_F(McpServiceTest, MetadataChoosesModelAndDimensions) {
  struct Case {
    std::optional<std::string> metadata;  // nullopt: no file
    std::string model;
    std::size_t dimensions;
  };
  // The two fields fall back separately: a name of 7 gives the default model while the 768 beside
  // it is kept. Names match without regard to case, as "BGE-Base" shows. Dimensions count only as
  // a non-negative JSON integer, so -1, 2.5, "512" and even 1e2, which parses as a float, all give
  // 384.
  const std::vector<Case> cases = {
      {std::nullopt, "minilm-l6-q", 384},
      {R"({})", "minilm-l6-q", 384},
      {R"([1, 2])", "minilm-l6-q", 384},
      {R"({"model_short_name": 7, "dimensions": 768})", "minilm-l6-q", 768},
      {R"({"model_short_name": "nosuch"})", "minilm-l6-q", 384},
      {R"({"model_short_name": "bge-small", "dimensions": 384})", "bge-small", 384},
      {R"({"model_short_name": "BGE-Base", "dimensions": 768})", "bge-base", 768},
      {R"({"model_short_name": "minilm-l6", "dimensions": -1})", "minilm-l6", 384},
      {R"({"dimensions": 2.5})", "minilm-l6-q", 384},
      {R"({"dimensions": 1e2})", "minilm-l6-q", 384},
      {R"({"dimensions": "512"})", "minilm-l6-q", 384},
  };
  for (const Case& c : cases) {
    test_support::TempDir dir;
    const std::filesystem::path store = dir.path() / ".vexdig.db";
    // The store must exist, because without one index_status reports the model as "none" whatever
    // the metadata says.
    store_chunks(store, fixture_chunks());
    if (c.metadata) dir.write(".vexdig.db/metadata.json", *c.metadata);
    McpService mcp(store, fake.loader());
    EXPECT_EQ(mcp.model().short_name(), c.model) << c.metadata.value_or("(none)");
    EXPECT_EQ(mcp.dimensions(), c.dimensions) << c.metadata.value_or("(none)");
    // The status is checked as well as the accessor, so the model chosen at construction is shown
    // to reach the tool's answer.
    const json status = json::parse(tool_text(mcp, "index_status", json::object()));
    EXPECT_EQ(status["model"], c.model);
  }
}

TEST_F(McpServiceTest, UnreadableMetadataFailsTheService) {
  // Truncated JSON. A missing file or valid JSON of the wrong shape gives defaults, but a file
  // that cannot be read or parsed stops construction.
  project.write(".vexdig.db/metadata.json", "{\"model_short_name\": ");
  EXPECT_THROW((void)service(), Error) << "not JSON";
  // The byte 0xff never occurs in valid UTF-8.
  project.write(".vexdig.db/metadata.json", "{\"model_short_name\": \"\xff\"}");
  EXPECT_THROW((void)service(), Error) << "not UTF-8";
  std::filesystem::remove(store_path() / "metadata.json");
  // A directory in the file's place exists but cannot be read as text, so it must not pass for
  // missing metadata. The file has to be removed first to free the name.
  std::filesystem::create_directory(store_path() / "metadata.json");
  EXPECT_THROW((void)service(), Error) << "not a file";
}

TEST_F(McpServiceTest, WithoutAStore) {
  McpService mcp = service();
  const std::string no_index = "Error: No index found. Run 'vexdig index' first to index the codebase.";
  EXPECT_EQ(tool_text(mcp, "semantic_search", {{"query", "parse"}}), no_index);
  EXPECT_EQ(tool_text(mcp, "get_file_chunks", {{"path", "src/lib.rs"}}), no_index);
  // Unknown arguments are ignored. The exact text also fixes the key order and the two-space
  // indent.
  EXPECT_EQ(tool_text(mcp, "index_status", {{"anything", 1}}),
            "{\n  \"indexed\": false,\n  \"total_chunks\": 0,\n  \"total_files\": 0,\n  \"model\": \"none\",\n"
            "  \"dimensions\": 0,\n  \"db_path\": \"" +
                store_path().string() + "\"\n}");
  EXPECT_FALSE(std::filesystem::exists(store_path())) << "the tools never create the store";
  // The missing store is noticed before the model is needed, so even the search loads nothing.
  EXPECT_EQ(fake.loads, 0);
}

TEST_F(McpServiceTest, IndexStatusOfTheFixtureStore) {
  store_chunks(store_path(), fixture_chunks());
  McpService mcp = service();
  std::string text = tool_text(mcp, "index_status", nullptr);
  const std::string path = store_path().string();
  // The temporary path changes from run to run, so it is swapped for the marker used in the golden
  // file. If the path were absent, find would return npos and replace would throw
  // std::out_of_range.
  text.replace(text.find(path), path.size(), "{DB_PATH}");
  EXPECT_EQ(text, without_final_newline(golden("index_status.txt")));
}

TEST_F(McpServiceTest, FileChunksMatchEveryFormOfThePath) {
  const std::string golden_text = without_final_newline(golden("file_chunks_lib_rs.txt"));
  // Three stored forms times four requested forms give twelve comparisons with one golden text.
  // The word "absolute" is swapped below for a real path, which is not known until the temporary
  // folder exists.
  for (const char* form : {"src/lib.rs", "./src/lib.rs", "absolute"}) {
    test_support::TempDir dir;
    const std::string absolute = (dir.path() / "src/lib.rs").string();
    const std::string stored = std::string(form) == "absolute" ? absolute : form;
    store_chunks(dir.path() / ".vexdig.db", fixture_chunks(stored));
    McpService mcp(dir.path() / ".vexdig.db", fake.loader());
    for (const std::string& requested :
         {std::string("src/lib.rs"), std::string("./src/lib.rs"), std::string("././src/lib.rs"), absolute}) {
      std::string text = tool_text(mcp, "get_file_chunks", {{"path", requested}});
      // Hits carry the path as stored.
      for (std::size_t at; stored != "src/lib.rs" && (at = text.find("\"" + stored + "\"")) != std::string::npos;) {
        // at + 1 steps over the opening quote. The loop ends because the quoted new text no longer
        // matches the quoted stored form; when the two are equal the loop condition skips the
        // work, which would otherwise never finish.
        text.replace(at + 1, stored.size(), "src/lib.rs");
      }
      EXPECT_EQ(text, golden_text) << "stored " << stored << ", requested " << requested;
    }
    // Paths match as a whole: a bare file name finds nothing, and neither does a different letter
    // case. The message repeats the path as requested, with its "./" prefix kept.
    EXPECT_EQ(tool_text(mcp, "get_file_chunks", {{"path", "lib.rs"}}), "No chunks found for file: lib.rs");
    EXPECT_EQ(tool_text(mcp, "get_file_chunks", {{"path", "./SRC/lib.rs"}}), "No chunks found for file: ./SRC/lib.rs");
  }
}

TEST_F(McpServiceTest, FileChunksAfterDeletesAndInserts) {
  std::vector<StoredChunk> first = fixture_chunks();
  const std::vector<std::uint32_t> ids = store_chunks(store_path(), first);
  // Leaves ids 0 and 2, which makes a gap in the id range.
  testing::delete_chunks(store_path(), {ids[1], ids[3]});  // main.rs and README.md
  // Three more chunks of lib.rs, two starting on one line: ids 4, 5, 6, above the count of 5.
  store_chunks(store_path(), {{.path = "src/lib.rs", .start_line = 20, .end_line = 22, .content = "b"},
                              {.path = "src/lib.rs", .start_line = 10, .end_line = 12, .content = "first at 10"},
                              {.path = "./src/lib.rs", .start_line = 10, .end_line = 11, .content = "second at 10"}});
  // The store now holds ids 0, 2, 4, 5 and 6. A walk over the ids below the count of 5 would miss
  // the last two.
  McpService mcp = service();
  const json hits = json::parse(tool_text(mcp, "get_file_chunks", {{"path", "src/lib.rs"}}));
  std::vector<std::string> contents;
  for (const json& hit : hits) contents.push_back(hit["content"].get<std::string>());
  EXPECT_THAT(contents, ::testing::ElementsAre(StartsWith("pub fn parse"), StartsWith("pub struct Config"),
                                               "first at 10", "second at 10", "b"));
  // Nothing is ranked in a file listing, so the score is a constant 1.0.
  for (const json& hit : hits) EXPECT_EQ(hit["score"], 1.0);
}

TEST_F(McpServiceTest, SemanticSearchLimitsAndLoadsTheModelOnce) {
  std::vector<StoredChunk> chunks;
  // Twelve chunks on axes 0 to 11, two more than the default limit of 10. The query vector is axis
  // 0, so its cosine is 1 with chunk 0 and 0 with the others, which the tool reports as 1.0 and
  // 0.5.
  for (std::size_t i = 0; i < 12; ++i) {
    chunks.push_back({.path = "src/f" + std::to_string(i) + ".rs", .content = "chunk " + std::to_string(i), .axis = i});
  }
  store_chunks(store_path(), chunks);
  McpService mcp = service();
  EXPECT_EQ(fake.loads, 0) << "the model loads on the first search, not at start";

  const json ten = json::parse(tool_text(mcp, "semantic_search", {{"query", "chunk"}}));
  ASSERT_EQ(ten.size(), 10u);
  EXPECT_EQ(ten[0]["path"], "src/f0.rs");
  EXPECT_EQ(ten[0]["score"], 1.0);
  EXPECT_EQ(ten[1]["score"], 0.5);
  EXPECT_EQ(json::parse(tool_text(mcp, "semantic_search", {{"query", "chunk"}, {"limit", 3}})).size(), 3u);
  // A null limit counts as no limit given, so the default of 10 applies.
  EXPECT_EQ(json::parse(tool_text(mcp, "semantic_search", {{"query", "chunk"}, {"limit", nullptr}})).size(), 10u);
  // 1u << 31 is 2147483648, one above the largest signed 32-bit value. It must neither turn
  // negative nor fail, and it returns all 12 chunks.
  EXPECT_EQ(json::parse(tool_text(mcp, "semantic_search", {{"query", "chunk"}, {"limit", 1u << 31}})).size(), 12u);
  EXPECT_EQ(fake.loads, 1);

  const json one = json::parse(tool_text(mcp, "semantic_search", {{"query", "chunk"}, {"limit", 1}}));
  // A single hit is still wrapped in an array.
  EXPECT_TRUE(one.is_array());
  // With no hits the answer is a plain sentence rather than an empty JSON array, so callers cannot
  // parse it as JSON.
  EXPECT_EQ(tool_text(mcp, "semantic_search", {{"query", "chunk"}, {"limit", 0}}), "No results found for the query.");
}

TEST_F(McpServiceTest, ConcurrentSearchesLoadTheModelOnce) {
  store_chunks(store_path(), fixture_chunks());
  McpService mcp = service();
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    // The threads share one service by reference and may all find the model not yet loaded.
    threads.emplace_back([&] { EXPECT_THAT(tool_text(mcp, "semantic_search", {{"query", "x"}}), StartsWith("[")); });
  }
  // The joins come before the count is read and before the service goes out of scope.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(fake.loads, 1);
}

TEST_F(McpServiceTest, SemanticSearchFailures) {
  // Without the index build the store stays in the state of an unfinished indexing run.
  store_chunks(store_path(), fixture_chunks(), /*build=*/false);
  fake.failures = 1;
  McpService mcp = service();
  // The load error comes first although the store is incomplete too, so the model is loaded before
  // that state is reported.
  EXPECT_EQ(tool_text(mcp, "semantic_search", {{"query", "x"}}),
            "Error initializing embedding service: Failed to initialize embedding model: no model files");
  EXPECT_EQ(tool_text(mcp, "semantic_search", {{"query", "x"}}),
            "Error searching: The store at " + store_path().string() +
                " is incomplete (an indexing run did not finish). Run vexdig index --force.");
  EXPECT_EQ(fake.loads, 2) << "a failed load leaves the slot empty";

  // A store whose vectors are longer than the model's.
  project.write(".vexdig.db/metadata.json", R"({"model_short_name": "minilm-l6-q", "dimensions": 768})");
  // A new service is needed to pick up the new metadata. The fake loader has used up its one
  // failure, so this load succeeds and gives a query vector of 384 values against the declared
  // 768.
  McpService wider = service();
  // The index is still unbuilt, yet the answer names the dimensions, so that check comes before
  // the one for an incomplete store.
  EXPECT_EQ(tool_text(wider, "semantic_search", {{"query", "x"}}),
            "Error searching: Query embedding dimension mismatch: expected 768, got 384");
}

TEST_F(McpServiceTest, StoreThatCannotBeOpened) {
  // A plain file at the store path exists, so the tools do not answer "No index found" but try to
  // open it and fail.
  project.write(".vexdig.db", "not a folder");
  McpService mcp = service();
  for (const auto& [tool, arguments] : std::vector<std::pair<std::string, json>>{
           {"semantic_search", {{"query", "x"}}}, {"get_file_chunks", {{"path", "a"}}}, {"index_status", nullptr}}) {
    EXPECT_THAT(tool_text(mcp, tool, arguments), StartsWith("Error opening database: ")) << tool;
  }
}

}  // namespace
}  // namespace vexdig::mcp
