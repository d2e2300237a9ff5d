/*
 * Starts the server for one project folder: it resolves the root, loads the embedding model, opens
 * or builds the store, catches up with changed files and then serves. run_server drives the steps,
 * and initial_index does the full build when the store holds no chunks. The order matters: the
 * shared server lock is taken before the store is opened and stays until run_server returns, while
 * the writer lock covers only opening, repair and building. Store, metadata and embedding service
 * end up in one ServerState, which apply_batch and serve_http work on.
 */
#include "server/serve_command.h"

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

#include "cache/file_meta_json.h"
#include "cache/file_meta_store.h"
#include "chunker/chunk.h"
#include "common/error.h"
#include "common/store_path.h"
#include "common/style.h"
#include "file/file_walker.h"
#include "server/http_api.h"
#include "server/serve_http.h"
#include "server/server_state.h"
#include "server/text_file.h"
#include "store/consistency.h"
#include "store/store_lock.h"
#include "store/text_index_sync.h"
#include "watch/watch_loop.h"

namespace vexdig {
namespace {

namespace fs = std::filesystem;

constexpr ModelType kServeModel = ModelType::default_model();

// Flushes after each line, because stdout is usually block-buffered when it goes to a pipe or file
// and progress would show up late.
template <typename... Args>
void say(fmt::format_string<Args...> format, Args&&... args) {
  fmt::print(stdout, "{}\n", fmt::format(format, std::forward<Args>(args)...));
  std::fflush(stdout);
}

// The model a store folder says it was built with, from "metadata.json" or "file_meta.json".
struct RecordedModel {
  std::string short_name;
  std::uint64_t dimensions = 0;
};

// Gives nothing when the file is missing, broken or lacks a usable field, and check_store_model
// then passes over it. With exceptions off, broken text parses to a discarded value that fails
// is_object().
std::optional<RecordedModel> model_in_metadata(const fs::path& db_path) {
  std::ifstream in(db_path / "metadata.json", std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  const nlohmann::json json = nlohmann::json::parse(text.str(), nullptr, false);
  // The order of the tests matters: operator[] on a const object requires that the key exists.
  // Dimensions written as `-1` or `384.0` are not an unsigned number and void the record.
  if (!json.is_object() || !json.contains("model_short_name") || !json["model_short_name"].is_string() ||
      !json.contains("dimensions") || !json["dimensions"].is_number_unsigned()) {
    return std::nullopt;
  }
  return RecordedModel{json["model_short_name"].get<std::string>(), json["dimensions"].get<std::uint64_t>()};
}

std::optional<RecordedModel> model_in_file_meta(const fs::path& db_path) {
  std::ifstream in(db_path / FileMetaStore::kFileName, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  try {
    const FileMetaStore stored = decode_file_meta(text.str());
    return RecordedModel{stored.model_name, stored.dimensions};
  } catch (const std::exception&) {
    return std::nullopt;  // load_or_create reports it
  }
}

[[noreturn]] void refuse_store(const fs::path& db_path, std::string_view built_with) {
  throw Error(fmt::format(
      "The store {} was built with {}, but serve uses the embedding model {} ({} dimensions); vectors of two models "
      "cannot be searched together. Delete the store folder to let serve index the project again with {}",
      db_path.string(), built_with, kServeModel.short_name(), kServeModel.dimensions(), kServeModel.short_name()));
}

// Refuses a store whose chunks were embedded by another model or with another vector length.
void check_store_model(const fs::path& db_path, const std::optional<RecordedModel>& in_file_meta,
                       const vectordb::VectorStore& store) {
  // Either record alone can refuse the store, and an absent one does not object. Name and
  // dimensions must both match.
  for (const std::optional<RecordedModel>& recorded : {model_in_metadata(db_path), in_file_meta}) {
    if (recorded &&
        (recorded->short_name != kServeModel.short_name() || recorded->dimensions != kServeModel.dimensions())) {
      refuse_store(db_path,
                   fmt::format("the embedding model {} ({} dimensions)", recorded->short_name, recorded->dimensions));
    }
  }
  // The stored vectors are asked as well, which covers a folder without readable records.
  if (const std::optional<std::size_t> stored = store.stored_dimensions();
      stored && *stored != kServeModel.dimensions()) {
    refuse_store(db_path, fmt::format("vectors of {} dimensions", *stored));
  }
}

struct InitialIndex {
  vectordb::VectorStore store;
  FileMetaStore file_meta;
};

// Builds the store from scratch. `embedding_service` must have an empty cache, so that its
// results come in input order and the ids can be handed out file by file.
InitialIndex initial_index(const fs::path& root, const fs::path& db_path, EmbeddingService& embedding_service) {
  const ModelType model = embedding_service.model_type();
  // Comes before each VectorStore::open below; emptying the folder later would delete the files of
  // the open store.
  store::empty_store_folder(db_path);
  const WalkResult walk = FileWalker{.root = root, .respect_gitignore = true, .include_hidden = false}.walk();
  say("  Found {} files", walk.files.size());
  if (walk.files.empty()) {
    vectordb::VectorStore store = vectordb::VectorStore::open(db_path, model.dimensions());
    store::TextIndexUpdate::begin(store).finish(store, {}, {}, store::BuildLines::None);
    return {std::move(store), FileMetaStore(std::string(model.short_name()), model.dimensions())};
  }

  // The chunks of all files go into one flat list, so these counts are what later tells where each
  // file's ids end.
  std::map<std::string, std::size_t> chunk_counts;
  std::vector<chunker::Chunk> chunks;
  std::vector<fs::path> not_text;  // recorded without chunks, so that only a change brings them back
  {
    chunker::SemanticChunker chunker;
    for (const DiscoveredFile& file : walk.files) {
      const std::optional<std::string> text = read_text_if_utf8(file.path);
      if (!text) {
        not_text.push_back(file.path);
        continue;
      }
      std::vector<chunker::Chunk> file_chunks =
          chunker.chunk_file(file.language, chunker::label_path(root, file.path), *text);
      chunker::set_stored_path(file_chunks, file.path);
      // Counted before the chunks are moved out. A text file without chunks gets an entry of 0 and
      // is still recorded below, with no ids.
      chunk_counts[chunker::path_text(file.path)] = file_chunks.size();
      for (chunker::Chunk& chunk : file_chunks) chunks.push_back(std::move(chunk));
    }
  }
  say("  Created {} chunks", chunks.size());

  std::vector<EmbeddedChunk> embedded = embedding_service.embed_chunks(std::move(chunks));
  say("  Generated {} embeddings", embedded.size());

  vectordb::VectorStore store = vectordb::VectorStore::open(db_path, model.dimensions());
  store::TextIndexUpdate text_index = store::TextIndexUpdate::begin(store);
  // finish() needs the new ids, so it follows the insert, while the text index update is begun
  // before the store changes.
  const std::vector<std::uint32_t> ids = vectordb::insert_in_batches(store, std::move(embedded));
  store.build_index();
  text_index.finish(store, {}, ids, store::BuildLines::None);

  FileMetaStore file_meta(std::string(model.short_name()), model.dimensions());
  // Goes through the files in the order they were chunked, not in the map's order by path. With
  // counts 3, 0 and 2, the files take positions 0 to 2, nothing, and 3 to 4 of `ids`; the minimum
  // keeps the slice inside the list if fewer ids came back.
  std::size_t next = 0;
  for (const DiscoveredFile& file : walk.files) {
    const auto count = chunk_counts.find(chunker::path_text(file.path));
    if (count == chunk_counts.end()) continue;
    const std::size_t take = std::min(count->second, ids.size() - next);
    file_meta.update_file(file.path,
                          std::vector<std::uint32_t>(ids.begin() + static_cast<std::ptrdiff_t>(next),
                                                     ids.begin() + static_cast<std::ptrdiff_t>(next + take)));
    next += take;
  }
  for (const fs::path& path : not_text) {
    try {
      // If this throws, the file is recorded from unread_file_snapshot instead; if that throws
      // too, it stays unrecorded and the build goes on.
      file_meta.update_file(path, {});
    } catch (const std::exception&) {
      try {
        file_meta.record_file(path, unread_file_snapshot(path), {});
      } catch (const std::exception&) {  // NOLINT(bugprone-empty-catch): gone since the walk
      }
    }
  }
  // Marked before saving so that the written metadata carries the mark, and saved only after the
  // chunks its ids refer to were inserted.
  file_meta.mark_full_index();
  file_meta.save(db_path);
  say("  ✅ Initial index complete");
  return {std::move(store), std::move(file_meta)};
}

}  // namespace

void run_server(const std::optional<std::string>& path, std::uint16_t port) {
  const fs::path root = canonical_folder(path.value_or("."));
  const fs::path db_path = root / kStoreFolderName;

  say("{}", bright_cyan_text("🚀 Vexdig Server").bold());
  say("{}", std::string(60, '='));
  say("📂 Root: {}", root.string());
  say("💾 Database: {}", db_path.string());
  // A free port (0) is taken now, so that the lines below name the port really served.
  HttpServer server;
  // Any other port is not bound here: serve_http gets its number together with the unbound server.
  if (port == 0) {
    server.bind(0);
    port = server.port();
  }
  say("🌐 Port: {}", port);
  say("");
  say("🔄 Loading embedding model...");

  EmbeddingService embedding_service = EmbeddingService::create(kServeModel);
  const std::size_t dimensions = embedding_service.dimensions();
  // Held while the server lives: the store is neither deleted nor replaced under it.
  const store::ServerLock in_use = store::ServerLock::share(db_path);
  std::shared_ptr<ServerState> state;
  {
    store::WriterLock writer = store::WriterLock::acquire(db_path);
    // Read separately and first, so that check_store_model sees what the folder recorded, not what
    // load_or_create returns for the serve model.
    const std::optional<RecordedModel> recorded = model_in_file_meta(db_path);
    FileMetaStore file_meta = FileMetaStore::load_or_create(db_path, kServeModel.short_name(), dimensions);
    // Optional, so that the empty case can close the store with reset() before initial_index
    // empties the folder.
    std::optional<vectordb::VectorStore> store = vectordb::VectorStore::open(db_path, dimensions);
    // A store without chunks is built again below, so the model it was recorded with does not
    // matter.
    if (store->chunk_count() > 0) check_store_model(db_path, recorded, *store);
    std::optional<store::TextIndexUpdate> text_index = store::TextIndexUpdate::begin(*store);
    // Runs before the statistics are taken, since the repair may delete chunks: a store that loses
    // its last ones here is indexed from scratch like a new one.
    const store::Repair repair = store::reconcile_store(*store, file_meta, root);
    const vectordb::StoreStats stats = store->stats();
    if (stats.total_chunks > 0) {
      text_index->finish(*store, {repair.deleted_ids}, {});
      say("✅ Database loaded: {} chunks from {} files", stats.total_chunks, stats.total_files);
      state = std::make_shared<ServerState>(root, db_path, std::move(*store), std::move(embedding_service),
                                            std::move(file_meta));
    } else {
      // The folder is emptied and built again: its environment must be closed first, or the
      // new store would share the environment of the deleted files, and the full-text
      // index's writer let go.
      text_index.reset();
      store.reset();
      say("");
      say("{}", yellow_text("📦 Database empty, performing initial index..."));
      // The service is only lent to the build and moved into the state afterwards, so these two
      // steps cannot be swapped.
      InitialIndex built = initial_index(root, db_path, embedding_service);
      state = std::make_shared<ServerState>(root, db_path, std::move(built.store), std::move(embedding_service),
                                            std::move(built.file_meta));
    }
    // Taken after the writes above, so that it includes the commits made while repairing or
    // building.
    state->seen_commit = state->store.read()->last_commit();
    writer.finish();
  }
  // Files that changed while no server watched them (or while a killed writer ran) are
  // brought in before serving, so that no answer shows content that is gone.
  ChangeBatch stale;
  add_stale_paths(*state, stale);
  if (!stale.paths.empty()) apply_batch(*state, stale);
  serve_http(root, state, server, port);
}

}  // namespace vexdig
