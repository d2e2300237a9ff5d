// The project's full-text store: one full-text index of the stored chunks in the folder
// "fts" of a store folder, with the five fields chunk_id, content, path, signature and kind.
// The index command fills it under the vector store's chunk ids; the search command asks
// it for BM25 hits over content and signature and fuses them with the vector hits.
//
//   FtsStore fts = FtsStore::create(store_dir);
//   fts.add_chunk(id, chunk.content, chunk.path, chunk.signature, chunk_kind_name(chunk.kind));
//   fts.commit();
//   for (const FtsHit& hit : FtsStore::open(store_dir).search("parse config")) ...
//
// This build has no full-text engine (kEngineAvailable is false): `create` fails, so no
// index is ever written, and `open` fails with "FTS index not found at ..." for every
// store it writes, which the search command answers with vector-only ranking.
// Errors are vexdig::Error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexdig::fts {

struct FtsHit {
  std::uint32_t chunk_id = 0;
  float score = 0;  // BM25
};

class FtsStore {
 public:
  static constexpr std::string_view kFolderName = "fts";
  // The engine's meta file inside the index folder; its presence marks an index.
  static constexpr std::string_view kMetaFileName = "meta.json";
  // Whether this build can create and read full-text indexes. The index command skips
  // its full-text step while this is false.
  static constexpr bool kEngineAvailable = false;

  // Opens the index of `store_dir`/fts for writing, creating the folder and an empty index
  // when there is none. The index writer is created by the first `add_chunk`.
  [[nodiscard]] static FtsStore create(const std::filesystem::path& store_dir);

  // Opens the index of `store_dir`/fts for reading only. Fails with "FTS index not found
  // at \"<folder>\"" (the folder in quoted form) when its meta file does not exist, with
  // "Missing <field> field" when the schema lacks one of the five fields, and with the
  // engine's error when the index or its reader cannot be opened.
  [[nodiscard]] static FtsStore open(const std::filesystem::path& store_dir);

  // Adds one document; not visible to searches before `commit`. Fails when the index
  // writer cannot be created (another writer holds the index's lock).
  void add_chunk(std::uint32_t chunk_id, std::string_view content, std::string_view path,
                 const std::optional<std::string>& signature, std::string_view kind);
  // Commits every added document and reloads the reader; nothing to do without a writer.
  void commit();
  // Documents visible to the reader.
  [[nodiscard]] std::uint64_t num_docs() const;
  // Up to 200 hits, best first, by BM25 over content and signature. A query the grammar
  // refuses is retried once with ( ) * / : ? [ \ ] ^ { } ~ and " replaced by spaces.
  [[nodiscard]] std::vector<FtsHit> search(std::string_view query) const;

 private:
  explicit FtsStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

  std::filesystem::path folder_;
};

// `path` as a double-quoted text: \\ \" \t \r \n escaped, other control characters as
// \u{hex}, bytes that are not UTF-8 as \xHH.
[[nodiscard]] std::string quoted_path(const std::filesystem::path& path);

}  // namespace vexdig::fts
