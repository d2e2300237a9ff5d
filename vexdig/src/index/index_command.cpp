/*
 * Builds a folder's index from scratch and reports on stdout as it goes: the folder is walked, its
 * files are cut into chunks, the chunks are embedded, and the results are written to the store.
 * One order runs through all of it. The records, their chunk counts and the chunks are filled in
 * the order of the walk, and the ids that the vector store returns are dealt back to the files by
 * position alone. The store's claim is taken before its content is touched and finished as the
 * last act of a successful run.
 */
#include "index/index_command.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "cache/file_meta_store.h"
#include "chunker/chunk.h"
#include "chunker/document_chunker.h"
#include "chunker/semantic_chunker.h"
#include "common/duration.h"
#include "common/error.h"
#include "common/store_path.h"
#include "common/store_size.h"
#include "common/style.h"
#include "embed/embedding_service.h"
#include "file/file_walker.h"
#include "file/utf8.h"
#include "index/index_metadata.h"
#include "index/progress_bar.h"
#include "store/store_lock.h"
#include "store/text_index_sync.h"
#include "vectordb/vector_store.h"

namespace vexdig {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Writes by length, so the view needs no terminating null. The text is not a format: braces in a
// path come out as they are.
void print_line(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
}

// The format is checked against the argument types at compile time, so it has to be a constant
// such as a literal.
template <typename... Args>
void print(fmt::format_string<Args...> format, Args&&... args) {
  print_line(fmt::format(format, std::forward<Args>(args)...));
}

void print_header(const std::string& title) {
  print_line("");
  print_line(bright_cyan_text(title).str());
  print_line(std::string(60, '-'));
}

// False for any failure of stat, not only for a missing entry. Links are followed, so a dangling
// link counts as absent.
bool path_exists(const fs::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0;
}

// The whole file; nothing when it cannot be opened or read (vanished, unreadable).
std::optional<FileSnapshot> read_file(const fs::path& path) {
  try {
    return read_file_snapshot(path);
  } catch (const Error&) {
    // Only the project's Error turns into nothing; other exceptions, such as std::bad_alloc, still
    // end the run.
    return std::nullopt;
  }
}

// A file name may hold bytes that are not UTF-8, so it is converted before it reaches the progress
// bar.
std::string file_name_text(const fs::path& path) {
  return to_utf8_lossy(path.filename().native());
}

// The facts of a file that cannot be read, or nothing when even its status is gone.
std::optional<FileSnapshot> unread_facts(const fs::path& path) {
  try {
    return unread_file_snapshot(path);
  } catch (const Error&) {
    return std::nullopt;
  }
}

// The records of the run's files, each with its chunk_counts[i] ids in turn.
FileMetaStore file_meta_for(const std::vector<std::pair<fs::path, FileSnapshot>>& records,
                            const std::vector<std::size_t>& chunk_counts, const std::vector<std::uint32_t>& ids,
                            ModelType model, std::size_t dimensions) {
  FileMetaStore file_meta(std::string(model.short_name()), dimensions);
  // Index of the first id not yet given to a file. With counts {2, 0, 3} and ids 10 to 14, the
  // first file gets 10 and 11, the second none, the third 12 to 14.
  std::size_t next = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    // The minimum keeps the range inside `ids` and `next` at or below its size, so the subtraction
    // cannot wrap. With counts {2, 3} and only four ids, the second file gets the two that are
    // left.
    const std::size_t take = std::min(chunk_counts[i], ids.size() - next);
    file_meta.record_file(records[i].first, records[i].second,
                          {ids.begin() + static_cast<std::ptrdiff_t>(next),
                           ids.begin() + static_cast<std::ptrdiff_t>(next + take)});
    next += take;
  }
  file_meta.mark_full_index();
  return file_meta;
}

}  // namespace

// Throws Error when the root is not a folder. Finding no files, a dry run, an existing store
// without `force` and an empty chunk list are normal returns, each after a message.
void run_index(const std::optional<std::string>& path_arg, bool dry_run, bool force,
               std::optional<ModelType> model_arg) {
  const std::string path = path_arg.value_or(".");
  const ModelType model = model_arg.value_or(ModelType::default_model());
  const fs::path store = get_db_path(path);
  const fs::path root = store.parent_path();
  // The error_code overload makes a missing or unreadable root yield false, so the user gets the
  // message below and not a filesystem exception.
  std::error_code not_a_folder;
  if (!fs::is_directory(root, not_a_folder)) throw Error(fmt::format("Cannot index {}: not a folder", path));

  print_line(bright_cyan_text("🚀 Vexdig Indexer").bold().str());
  print_line(std::string(60, '='));
  print("📂 Project: {}", path);
  print("💾 Database: {}", store.string());
  print("🧠 Model: {} ({} dims)", model.name(), model.dimensions());
  if (dry_run) {
    print_line("");
    print_line(bright_yellow_text("🔍 DRY RUN MODE").str());
  }

  // Phase 1
  print_header("Phase 1: File Discovery");
  // Clock is steady, so setting the system time during a run does not distort the durations.
  const auto discovery_start = Clock::now();
  const WalkResult walk = FileWalker{.root = root}.walk();
  const auto discovery_time = Clock::now() - discovery_start;
  print("✅ Found {} indexable files in {}", walk.files.size(), format_duration(discovery_time));
  print("   Total files scanned: {}", walk.stats.total_files);
  print("   Binary/skipped: {}", walk.stats.skipped_files);
  print("   Total size: {} MB", format_megabytes(walk.stats.total_size));

  if (walk.files.empty()) {
    print_line("");
    print_line(yellow_text("No files to index!").str());
    return;
  }
  // A dry run ends before the store is claimed or emptied, so it can be used on a folder that
  // already has an index.
  if (dry_run) {
    print_line("");
    print_line(green("Dry run complete!").str());
    return;
  }
  // Declared ahead of `vectors` and `text_index`, so it is destroyed after both. It stays empty
  // when no store exists yet, which Phase 4 tests.
  std::optional<store::StoreClaim> claim;
  if (path_exists(store)) {
    if (!force) {
      print_line("");
      print_line(yellow_text("⚠️  Database already exists!").str());
      print_line("   Use --force to re-index");
      // metadata.json is the last file a run writes, so a store without it was left partway.
      if (!path_exists(store / kIndexMetadataFileName)) {
        fmt::print(
            stderr, "{}\n",
            yellow_text("⚠️  The existing store is incomplete (no metadata.json): an index run did not finish"));
      }
      return;
    }
    // Claiming comes first: if it throws, the old content is still there.
    claim.emplace(store::claim_store(store));
    print_line("");
    print_line(yellow_text("🗑️  Clearing existing database...").str());
    store::empty_store_folder(store);
  }

  // Phase 2
  print_header("Phase 2: Semantic Chunking");
  const auto chunking_start = Clock::now();
  chunker::SemanticChunker semantic;
  const chunker::DocumentChunker documents;
  ProgressBar bar(walk.files.size());
  std::vector<chunker::Chunk> chunks;
  // Every file gets a record, as the incremental paths give them: files that are not text
  // one without chunks, files that cannot be read one of their time and size alone.
  std::vector<std::pair<fs::path, FileSnapshot>> records;
  // Entry i belongs to records[i], so the two must be extended together on every path through the
  // loop.
  std::vector<std::size_t> chunk_counts;
  records.reserve(walk.files.size());
  std::size_t skipped = 0;
  for (const DiscoveredFile& file : walk.files) {
    bar.set_message(file_name_text(file.path));
    std::optional<FileSnapshot> read = read_file(file.path);
    if (!read || !is_valid_utf8(read->bytes)) {
      // A file that was read but is not UTF-8 keeps the snapshot it has; one that could not be
      // read is asked for its facts alone. When those fail too, the file gets neither a record nor
      // a count, and the two lists stay aligned.
      if (std::optional<FileSnapshot> facts = read ? std::move(read) : unread_facts(file.path)) {
        facts->bytes.clear();
        records.emplace_back(file.path, std::move(*facts));
        chunk_counts.push_back(0);
      }
      ++skipped;
      bar.inc();
      continue;
    }
    const fs::path label = chunker::label_path(root, file.path);
    std::vector<chunker::Chunk> file_chunks = is_document_kind(file.language)
                                                  ? documents.chunk_file(label, read->bytes)
                                                  : semantic.chunk_file(file.language, label, read->bytes);
    // The chunkers worked with the label; the chunks now get the same path that the file's record
    // is stored under.
    chunker::set_stored_path(file_chunks, file.path);
    // A text file that yields no chunks still adds its zero here, because its record is added
    // below.
    chunk_counts.push_back(file_chunks.size());
    read->bytes.clear();
    records.emplace_back(file.path, std::move(*read));
    std::move(file_chunks.begin(), file_chunks.end(), std::back_inserter(chunks));
    bar.inc();
  }
  if (skipped > 0) print("   ⚠️  Skipped {} files (invalid UTF-8)", skipped);
  bar.finish_with_message("Done!");
  const auto chunking_time = Clock::now() - chunking_start;
  print("✅ Created {} chunks in {}", chunks.size(), format_duration(chunking_time));
  // Stops before the embedding model is loaded, as there is nothing to embed.
  if (chunks.empty()) {
    print_line("");
    print_line(yellow_text("No chunks created!").str());
    return;
  }

  // Phase 3
  print_header("Phase 3: Embedding Generation");
  const auto embedding_start = Clock::now();
  print_line("🔄 Initializing embedding model...");
  // Optional so that it can be destroyed before the function ends.
  std::optional<EmbeddingService> service = EmbeddingService::create(model);
  // Taken from the loaded service; the vector store, the file records and the metadata all use
  // this value.
  const std::size_t dimensions = service->dimensions();
  print("✅ Model loaded: {} ({} dims)", service->model_type().name(), dimensions);
  print("\n🔄 Generating embeddings for {} chunks...", chunks.size());
  // The result has to keep the order of `chunks`, since the counts per file are matched to it by
  // position.
  std::vector<EmbeddedChunk> embedded = service->embed_chunks(std::move(chunks));
  const auto embedding_time = Clock::now() - embedding_start;
  print("✅ Generated {} embeddings in {}", embedded.size(), format_duration(embedding_time));
  // Guards the division below. Two seconds over 400 embeddings print as 5 ms per chunk.
  if (!embedded.empty()) {
    print("   Average: {} per chunk",
          format_duration(std::chrono::duration_cast<std::chrono::nanoseconds>(embedding_time) /
                          static_cast<std::int64_t>(embedded.size())));
  }
  const CacheStats cache = service->cache_stats();
  const std::uint64_t lookups = cache.hits + cache.misses;
  // No lookups count as 0%, which avoids dividing by zero; 30 hits and 10 misses give 75.0%.
  print("   Cache hit rate: {:.1f}%", lookups == 0 ? 0.0 : static_cast<double>(cache.hits) / lookups * 100.0);
  service.reset();  // the model is not needed to store the chunks: its memory goes first

  // Phase 4
  print_header("Phase 4: Vector Storage");
  const auto storage_start = Clock::now();
  print_line("🔄 Creating vector database...");
  // The claim is already held when `force` cleared an old store. Otherwise it is taken only now,
  // so a first run holds none while it chunks and embeds.
  if (!claim) {
    // Another run may have built a store here since Phase 1: this one replaces it.
    claim.emplace(store::claim_store(store));
    store::empty_store_folder(store);
  }
  vectordb::VectorStore vectors = vectordb::VectorStore::open(store, dimensions);
  // The full-text index and its writer come first: a run stopped from here on leaves an
  // index that the next write brings in step with the chunks.
  store::TextIndexUpdate text_index = store::TextIndexUpdate::begin(vectors);
  print_line("✅ Database created");
  print("\n🔄 Inserting {} chunks...", embedded.size());
  // One id per chunk is expected, in the order of `embedded`; file_meta_for relies on that.
  const std::vector<std::uint32_t> ids = vectordb::insert_in_batches(vectors, std::move(embedded));
  print("✅ Inserted {} chunks into vector store", ids.size());
  // The records come right after the chunks they name: a run stopped from here on leaves a
  // store the next write only has to finish, not index again.
  file_meta_for(records, chunk_counts, ids, model, dimensions).save(store);
  print_line("\n🔄 Building vector index...");
  vectors.build_index();
  // Gets the same ids that the file records were saved with, so the text index and the records
  // name the same chunks.
  text_index.finish(vectors, {}, ids, store::BuildLines::Build);
  const auto storage_time = Clock::now() - storage_start;
  print("✅ Index built in {}", format_duration(storage_time));

  // metadata.json comes last and marks the store complete.
  write_index_metadata(store, {dimensions, format_rfc3339_utc(std::chrono::system_clock::now()),
                               std::string(model.name()), std::string(model.short_name())});
  print_line("✅ Metadata saved");

  const vectordb::StoreStats stats = vectors.stats();
  print_line("");
  print_line(bright_green_text("📊 Final Statistics").bold().str());
  print_line(std::string(60, '='));
  print("   Total chunks: {}", stats.total_chunks);
  print("   Total files: {}", stats.total_files);
  print("   Indexed: {}", stats.indexed ? "✅ Yes" : "❌ No");
  print("   Dimensions: {}", stats.dimensions);
  // Measured after the metadata is written, while the claim is still held.
  print("   Database size: {} MB", format_megabytes(store_folder_bytes(store)));

  print_line("");
  print_line(bright_green_text("⏱️  Timing Breakdown").str());
  print_line(std::string(60, '-'));
  // The total is the sum of these four, so time between the phases, such as clearing an old store,
  // is not in it. Loading the model counts as embedding.
  print("   File discovery:      {}", format_duration(discovery_time));
  print("   Semantic chunking:   {}", format_duration(chunking_time));
  print("   Embedding generation:{}", format_duration(embedding_time));
  print("   Vector storage:      {}", format_duration(storage_time));
  print("   {}",
        plain("Total:               " + format_duration(discovery_time + chunking_time + embedding_time + storage_time))
            .bold()
            .str());

  print_line("");
  print_line(bright_green_text("✨ Indexing complete!").bold().str());
  print("   Run {} to search your codebase", bright_cyan_text("vexdig search <query>").str());
  // Set on both paths by now. An exception anywhere above skips this call, so it marks success
  // only.
  claim->writer.finish();
}

}  // namespace vexdig
