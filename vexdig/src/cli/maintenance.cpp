/*
 * Carries out the commands that show, remove or check what the program keeps on disk. The store
 * commands first test that the store path exists and return normally when it does not. Reading
 * follows a fixed order: open the store, check that it is sound, then ask for statistics. Listing
 * turns ordinary read failures into a printed line, while the statistics command lets them travel
 * up. Clearing confirms, claims, empties and then removes, and each step relies on the one before
 * it.
 */
#include "cli/maintenance.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>

#include "cli/answer_text.h"
#include "cli/health_checks.h"
#include "common/error.h"
#include "common/store_path.h"
#include "common/store_size.h"
#include "common/style.h"
#include "embed/embedding_service.h"
#include "embed/model_type.h"
#include "index/index_metadata.h"
#include "store/store_lock.h"
#include "vectordb/store_environment.h"
#include "vectordb/vector_store.h"

namespace vexdig::cli {
namespace {

namespace fs = std::filesystem;

// The vector length the store is opened with when no metadata names one.
constexpr std::size_t kFallbackDimensions = 384;

// The parentheses matter: with braces the string would hold the two characters 60 and '=' instead
// of sixty signs.
const std::string kRule(60, '=');

// Anything at the path counts, even a plain file. A stat that fails for another reason, such as a
// parent that cannot be searched, also reads as no store.
bool store_exists(const fs::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0;
}

void print_line(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
}

void warn(const std::string& text) {
  fmt::print(stderr, "{}\n", yellow_text(text));
}

// The metadata of a store, warning on standard error when it is missing or unreadable:
// either means the store was not finished by an index run.
std::optional<IndexMetadata> metadata_or_warn(const fs::path& store) {
  // Only Error is turned into a warning; an exception of another type passes through to the
  // caller.
  try {
    std::optional<IndexMetadata> metadata = read_index_metadata(store);
    if (!metadata) {
      warn("⚠️  The index is incomplete: metadata.json is missing (the last index run did not finish)");
      warn("   Run vexdig index --force to rebuild it");
    }
    // An absent file and an unreadable one both end as an empty result, so the caller has a single
    // case to handle.
    return metadata;
  } catch (const Error& error) {
    warn(fmt::format("⚠️  {}", error.message()));
    return std::nullopt;
  }
}

}  // namespace

void run_list() {
  print_line(bright_cyan_text("📚 Indexed Repositories").bold().str());
  print_line(kRule);
  // The error_code form avoids a filesystem_error, so that the failure leaves as the program's own
  // Error.
  std::error_code error;
  const fs::path current = fs::current_path(error);
  if (error) throw Error(fmt::format("{} (os error {})", error.message(), error.value()));
  const fs::path store = current / ".vexdig.db";
  // Having no store here is not a failure: the heading and rule are already printed and nothing
  // follows them.
  if (!store_exists(store)) return;
  print_line("");
  print_line(bright_green_text("Current Directory:").str());
  print_line("   📂 " + current.string());
  // A damaged store ends the command with its text; other failures are a line of the list.
  std::optional<vectordb::VectorStore> opened;
  // Handlers are tried in order, so the one for DamagedStore must stay ahead of the general one
  // for its rethrow to be reached. The optional is declared outside the block so that the store
  // stays open for the statistics below.
  try {
    opened.emplace(vectordb::VectorStore::open(store, kFallbackDimensions));
    opened->check_sound();
  } catch (const vectordb::DamagedStore&) {
    throw;
  } catch (const std::exception&) {
    print_line("      " + plain("Could not open database").dimmed().str());
    return;
  }
  vectordb::StoreStats stats;
  try {
    stats = opened->stats();
  } catch (const vectordb::DamagedStore&) {
    throw;
  } catch (const std::exception&) {
    print_line("      " + plain("Could not load stats").dimmed().str());
    return;
  }
  print_line(fmt::format("      {} chunks in {} files", stats.total_chunks, stats.total_files));
}

void run_stats(const std::optional<std::string>& path) {
  const fs::path store = get_db_path(path);
  // This is a normal return, so run still gives exit status 0.
  if (!store_exists(store)) {
    print_line(red("❌ No database found!").str());
    print_line("   Run " + bright_cyan_text("vexdig index").str() + " first");
    return;
  }
  print_line(bright_cyan_text("📊 Database Statistics").bold().str());
  print_line(kRule);
  print_line("💾 Database: " + store.string());
  // Warnings go to standard error, which is separate from this buffered stream. Flushing first
  // keeps the heading ahead of any warning from the next step.
  std::fflush(stdout);
  const std::optional<IndexMetadata> metadata = metadata_or_warn(store);

  // The length recorded by the index run is preferred, and 384 is used only when no metadata could
  // be read. Nothing is caught from here on, so a store that fails to open ends the command.
  const vectordb::VectorStore opened =
      vectordb::VectorStore::open(store, metadata ? metadata->dimensions : kFallbackDimensions);
  opened.check_sound();
  const vectordb::StoreStats stats = opened.stats();
  print_line("");
  print_line(bright_green_text("Vector Store:").str());
  print_line(fmt::format("   Total chunks: {}", stats.total_chunks));
  print_line(fmt::format("   Total files: {}", stats.total_files));
  print_line(fmt::format("   Indexed: {}", stats.indexed ? "✅ Yes" : "❌ No"));
  print_line(fmt::format("   Dimensions: {}", stats.dimensions));

  const std::uint64_t bytes = store_folder_bytes(store);
  print_line("");
  print_line(bright_green_text("Storage:").str());
  print_line(fmt::format("   Database size: {} MB", format_megabytes(bytes)));
  // Guards the division for an empty store. For example, 2097152 bytes over 512 chunks is 4096
  // bytes each, printed as 4.00 KB.
  const double per_chunk =
      stats.total_chunks == 0 ? 0.0 : static_cast<double>(bytes) / static_cast<double>(stats.total_chunks) / 1024.0;
  print_line(fmt::format("   Avg per chunk: {:.2f} KB", per_chunk));
}

void run_clear(const std::optional<std::string>& path, bool yes) {
  const fs::path store = get_db_path(path);
  if (!store_exists(store)) {
    print_line(red("❌ No database found!").str());
    return;
  }
  print_line(bright_yellow_text("🗑️  Clear Database").bold().str());
  print_line(kRule);
  print_line("💾 Database: " + store.string());
  if (!yes) {
    print_line("");
    print_line(yellow_text("⚠️  This will delete all indexed data!").str());
    std::fputs("Are you sure? (y/N): ", stdout);
    // The prompt has no line end, so without a flush it could stay in the buffer while getline
    // waits. A failed flush stops the command before anything is deleted.
    if (std::fflush(stdout) != 0) throw Error(fmt::format("Failed to flush standard output: {}", std::strerror(errno)));
    std::string answer;
    std::getline(std::cin, answer);
    // End of input is not an error here: the answer is then empty and falls through to the cancel
    // branch.
    if (std::cin.bad()) throw Error("Failed to read the answer from standard input");
    const std::string_view trimmed = trim_unicode_whitespace(answer);
    // Only a single y or Y goes ahead; even "yes" cancels.
    if (trimmed != "y" && trimmed != "Y") {
      print_line(plain("Cancelled.").dimmed().str());
      return;
    }
  }
  // Refused while a server uses the store; waits for a running writer.
  const store::StoreClaim claim = store::claim_store(store);
  // The claim is a local that lives until the function returns, so it spans both the emptying and
  // the removal.
  print_line("");
  print_line("🔄 Removing database...");
  // Emptied first, so that a removal cut short leaves a store that is neither complete nor
  // holds a full-text index naming files that are gone.
  store::empty_store_folder(store);
  std::error_code error;
  fs::remove_all(store, error);
  if (error) throw Error(fmt::format("{}: {}", store.string(), error.message()));
  print_line(green("✅ Database cleared!").str());
}

void run_doctor() {
  print_line("🔍 Checking vexdig installation...");
  std::size_t failed = 0;
  const std::vector<HealthCheck> checks = run_health_checks();
  for (const HealthCheck& check : checks) {
    switch (check.outcome) {
      case HealthCheck::Outcome::Passed: print_line(green("✅ " + check.text).str()); break;
      // A notice does not add to the failure count, so a model that is not downloaded yet still
      // lets the command succeed.
      case HealthCheck::Outcome::Notice: print_line("📦 " + check.text); break;
      case HealthCheck::Outcome::Failed:
        print_line(red("❌ " + check.text).str());
        ++failed;
        break;
    }
  }
  // Thrown after the loop so that every result is printed first. Notices count towards the total,
  // as in "1 of 4 checks failed".
  if (failed > 0) throw Error(fmt::format("{} of {} checks failed", failed, checks.size()));
  print_line(green("✅ All checks passed!").str());
}

void run_setup(const std::optional<std::string>& model) {
  const std::string name = model.value_or(std::string(ModelType::default_model().short_name()));
  print_line("📦 Downloading embedding model: " + name);
  const std::optional<ModelType> type = ModelType::from_str(name);
  // run resolves only the global model option, so the name given to setup has to be checked here,
  // before anything is loaded.
  if (!type) throw Error(fmt::format("Unknown model: '{}'", name));
  // Loading the model fetches whatever of its files the cache lacks.
  (void)EmbeddingService::create(*type);
  print_line(green("✅ Setup complete!").str());
}

}  // namespace vexdig::cli
