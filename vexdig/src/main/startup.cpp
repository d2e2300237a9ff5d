#include "main/startup.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "cli/command_line.h"
#include "cli/grammar.h"
#include "cli/run.h"
#include "common/error.h"

namespace vexdig {
namespace {

std::optional<std::string_view> env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::nullopt : std::optional<std::string_view>(value);
}

bool runs_mcp(const cli::ParseResult& parsed) {
  if (const auto* cli = std::get_if<cli::Cli>(&parsed)) {
    return std::holds_alternative<cli::commands::Mcp>(cli->command);
  }
  return std::get<cli::ParserExit>(parsed).command == "mcp";
}

void report(const Error& error) {
  std::fflush(stdout);  // what the command printed comes first
  std::fputs(error.report().c_str(), stderr);
}

}  // namespace

PreScan prescan_arguments(std::span<const std::string> args) {
  PreScan scan;
  scan.quiet = std::any_of(args.begin(), args.end(), [](const std::string& a) { return a == "--quiet" || a == "-q"; });
  scan.json = std::any_of(args.begin(), args.end(), [](const std::string& a) { return a == "--json"; });
  return scan;
}

logging::Options logger_options(std::optional<std::string_view> log_filter, std::optional<std::string_view> no_color,
                                bool verbose) {
  std::optional<logging::Filter> filter;
  if (log_filter) filter = logging::Filter::parse(*log_filter);
  if (!filter) filter = logging::Filter::parse(verbose ? "vexdig=debug" : "vexdig=info");
  // The full-text engine's records go to standard error, never between the command's lines.
  return logging::Options{*filter, !(no_color && !no_color->empty()), stdout, {"kerrix"}, stderr};
}

int run_program(const std::vector<std::string>& args) {
  const PreScan scan = prescan_arguments(args);
  // The command line is parsed before the logger exists so that `mcp`, whose standard output
  // carries protocol messages only, gets none; the parser prints nothing itself, so help and
  // usage errors still come after the start record.
  const cli::ParseResult parsed = cli::parse(args);
  const auto* cli = std::get_if<cli::Cli>(&parsed);
  if (!scan.quiet && !scan.json && !runs_mcp(parsed)) {
    logging::install(logger_options(env("VEXDIG_LOG"), env("NO_COLOR"), cli != nullptr && cli->verbose));
    logging::info("vexdig", "Starting vexdig v{}", cli::kVersion);
  }
  if (const auto* exit = std::get_if<cli::ParserExit>(&parsed)) {
    std::fputs(exit->text.c_str(), exit->to_stderr ? stderr : stdout);
    return exit->status;
  }
  try {
    return cli::run(*cli);
  } catch (const Error& error) {
    report(error);
  } catch (const std::exception& error) {
    report(Error(error.what()));
  }
  return 1;
}

}  // namespace vexdig
