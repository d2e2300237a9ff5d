// The official TypeScript MCP SDK client, run under node, against `vexdig mcp`.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

#include "test_store.h"
#include "test_support/run_command.h"
#include "test_support/temp_dir.h"
#include "test_paths.h"

namespace vexdig::mcp {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Looks for the SDK's own package.json, so a node_modules folder that lacks this package counts as
// not installed.
bool installed(const fs::path& folder) {
  return fs::exists(folder / "node_modules/@modelcontextprotocol/sdk/package.json");
}

// The client's node_modules: the one scripts/bootstrap.sh installs, else one installed now
// into the build tree from npm's cache alone (never from the network); nothing when neither works.
std::optional<fs::path> client_modules(std::string* why) {
  // The bootstrap folder wins. The fallback in the build tree survives between runs, so npm runs
  // again only while the SDK is absent from both.
  if (installed(MCP_CLIENT_DIR)) return fs::path(MCP_CLIENT_DIR) / "node_modules";
  const fs::path fallback = MCP_CLIENT_FALLBACK_DIR;
  if (!installed(fallback)) {
    fs::create_directories(fallback);
    for (const char* file : {"package.json", "package-lock.json"}) {
      // npm ci reads both files from its working directory and fails without a lock file.
      // Overwriting replaces copies left by an earlier attempt that failed.
      fs::copy_file(fs::path(MCP_INTEROP_DIR) / file, fallback / file, fs::copy_options::overwrite_existing);
    }
    test_support::CommandOptions options;
    options.cwd = fallback;
    const auto result = test_support::run_command(
        {"npm", "ci", "--offline", "--ignore-scripts", "--no-audit", "--no-fund", "--silent"}, options);
    // A zero exit status alone is not enough: the SDK must also be on disk before the path is
    // handed out. `why` is written on this path alone, so callers read it only when the result is
    // empty.
    if (result.status != 0 || !installed(fallback)) {
      *why = "the TypeScript MCP SDK client is not installed and not in npm's cache (run scripts/bootstrap.sh): " +
             result.err;
      return std::nullopt;
    }
  }
  return fallback / "node_modules";
}

TEST(McpInteropTest, TypeScriptSdkClientConnectsListsAndCallsEveryTool) {
  // A machine without node or the SDK skips the test instead of failing it.
  if (test_support::run_command({"node", "--version"}).status != 0) GTEST_SKIP() << "node is not installed";
  std::string why;
  const std::optional<fs::path> modules = client_modules(&why);
  if (!modules) GTEST_SKIP() << why;

  test_support::TempDir project;
  testing::store_chunks(project.path() / ".vexdig.db", testing::fixture_chunks());
  test_support::CommandOptions options;
  // NODE_PATH lets the CommonJS client resolve its packages although they lie outside its own
  // folder. HF_ENDPOINT names the local machine instead of the public model hub.
  options.env = {{"NODE_PATH", modules->string()},
                 {"CORVANE_CACHE_DIR", CORVANE_MODEL_CACHE},
                 {"HF_HOME", std::nullopt},
                 {"HF_ENDPOINT", "http://127.0.0.1:1"}};
  const auto result = test_support::run_command(
      {"node", (fs::path(MCP_INTEROP_DIR) / "client.cjs").string(), VEXDIG_BINARY, project.path().string()}, options);
  // Stops here on failure and shows the client's stderr, since parsing partial output would throw
  // and hide the cause.
  ASSERT_EQ(result.status, 0) << result.err;

  const json summary = json::parse(result.out);
  EXPECT_EQ(summary["server"], json({{"name", "vexdig"}, {"version", "0.1.0"}}));
  EXPECT_THAT(summary["instructions"].get<std::string>(),
              ::testing::StartsWith("Vexdig is a semantic code search tool."));
  // JSON arrays compare in order, so this fixes the order of the tools as well as their names.
  EXPECT_EQ(summary["tools"], json({"semantic_search", "get_file_chunks", "index_status"}));
  EXPECT_EQ(summary["index_status"]["total_chunks"], 4);
  EXPECT_EQ(summary["index_status"]["model"], "minilm-l6-q");
  EXPECT_EQ(summary["get_file_chunks"].size(), 2u);
  EXPECT_EQ(summary["semantic_search"].size(), 2u);
}

}  // namespace
}  // namespace vexdig::mcp
