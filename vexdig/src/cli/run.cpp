/*
 * Turns a parsed command line into one command run and an exit status. The global model name is
 * resolved first, so an unknown one ends the run before the quiet flag is set. The command is a
 * variant, and the lambda matching the type it holds is called; of these, only search and index
 * receive the resolved model. Nothing is caught here, so 0 is returned only after a command came
 * back normally.
 */
#include "cli/run.h"

#include <fmt/format.h>

#include <cstdio>

#include "cli/maintenance.h"
#include "common/quiet_mode.h"
#include "common/style.h"
#include "embed/model_type.h"
#include "index/index_command.h"
#include "mcp/mcp_command.h"
#include "search/search_command.h"
#include "server/serve_command.h"

namespace vexdig::cli {
namespace {

// Derives from all the lambdas given and merges their call operators into one overload set for
// std::visit. A command type that no lambda accepts is then a compile error.
template <typename... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

}  // namespace

// These names are plain text, separate from what ModelType::from_str accepts, so a change to the
// models has to be made in both places.
std::string unknown_model_message(std::string_view name) {
  return fmt::format(
      "Unknown model: '{}'. Available models:\n"
      "  minilm-l6, minilm-l6-q, minilm-l12, minilm-l12-q, paraphrase-minilm\n"
      "  bge-small, bge-small-q, bge-base, nomic-v1, nomic-v1.5, nomic-v1.5-q\n"
      "  jina-code, e5-multilingual, mxbai-large, modernbert-large\n",
      name);
}

int run(const Cli& cli) {
  std::optional<ModelType> model;
  if (cli.model) {
    model = ModelType::from_str(*cli.model);
    if (!model) {
      std::fputs(unknown_model_message(*cli.model).c_str(), stderr);
      return 1;
    }
  }
  if (cli.quiet) QUIET_MODE = true;
  // Only a warning: the command still runs, and standard output stays free for its results.
  if (cli.store) {
    fmt::print(stderr, "{}\n", yellow_text("⚠️  --store has no effect: the store folder is always .vexdig.db"));
  }

  std::visit(Overloaded{
                 [&](const commands::Search& search) {
                   if (search.json) QUIET_MODE = true;
                   run_search(search, model);
                 },
                 [&](const commands::Index& index) { run_index(index.path, index.dry_run, index.force, model); },
                 [](const commands::Serve& serve) { run_server(serve.path, serve.port); },
                 [](const commands::List&) { run_list(); },
                 [](const commands::Stats& stats) { run_stats(stats.path); },
                 [](const commands::Clear& clear) { run_clear(clear.path, clear.yes); },
                 [](const commands::Doctor&) { run_doctor(); },
                 [](const commands::Setup& setup) { run_setup(setup.model); },
                 [](const commands::Mcp& mcp) {
                   // Standard output belongs to the protocol while mcp runs.
                   QUIET_MODE = true;
                   run_mcp_server(mcp.path);
                 },
             },
             cli.command);
  return 0;
}

}  // namespace vexdig::cli
