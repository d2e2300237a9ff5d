// The vector store of one project: the chunks' embedding vectors, indexed by the bosquet
// forest in the LMDB database "vectors" (index 0), and one ChunkMetadata record per chunk
// in the database "chunks", both in the LMDB environment of the store folder.
//
//   VectorStore store = VectorStore::open(project / ".vexdig.db", 384);
//   std::vector<std::uint32_t> ids = store.insert_chunks(std::move(embedded));
//   store.build_index();
//   for (const VectorHit& hit : store.search(query, 10)) ...
//
// Every operation uses exactly one LMDB transaction and fails with vexdig::Error, leaving
// the stored data as it was. Searches reuse read snapshots with their index readers, kept
// until the store's next commit, so that they read again little of what a reader keeps. `insert_chunks`, `delete_chunks` and `build_index` change the
// store value and must not run concurrently on one value; `search`, `stats` and the record
// reads may run concurrently with anything. Chunk ids are never handed out twice, not even
// after the chunks holding them are deleted.
#pragma once

#include <bosquet/lmdb.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "embed/embedded_chunk.h"
#include "vectordb/chunk_counts.h"
#include "vectordb/chunk_metadata.h"

namespace vexdig::vectordb {

struct VectorHit {
  ChunkMetadata metadata;
  std::uint32_t chunk_id = 0;
  float distance = 0;  // cosine distance: 0 same direction, 0.5 orthogonal, 1 opposite
  float score = 0;     // 1 - distance
};

struct StoreStats {
  std::size_t total_chunks = 0;
  std::size_t total_files = 0;  // distinct record paths
  std::size_t dimensions = 0;
  bool indexed = false;
};

// The chunk and file counts of a store's last commit, read without the store value: it
// shares the value's environment and databases, so that any thread may read it while the
// value is being written, and keeps the environment open while it lives.
class CommittedCounts {
 public:
  // The counts `VectorStore::stats` gives, from a read transaction of the last commit.
  // Throws vexdig::Error on storage errors.
  [[nodiscard]] ChunkCounts read() const;

 private:
  friend class VectorStore;
  CommittedCounts(std::shared_ptr<const bosquet::lmdb::Env> env, CountDatabases dbs)
      : env_(std::move(env)), dbs_(dbs) {}

  std::shared_ptr<const bosquet::lmdb::Env> env_;
  CountDatabases dbs_;
};

class VectorStore {
 public:
  // Creates the folder (and parents) when missing, opens its environment and databases.
  // Prints "📦 Opening vector database at: {path}" first and "✅ Database opened (next_id:
  // {n})" last on standard output unless QUIET_MODE is set. `dimensions` is the vector
  // length this value accepts; it is not compared with the stored index.
  [[nodiscard]] static VectorStore open(const std::filesystem::path& path, std::size_t dimensions);

  VectorStore(VectorStore&&) noexcept;
  VectorStore& operator=(VectorStore&&) noexcept;
  ~VectorStore();

  // Stores every chunk under the next free ids, in one transaction, and gives the ids in
  // input order. A vector of the wrong length fails the whole list ("Embedding dimension
  // mismatch: expected {d}, got {n}") and nothing is stored.
  std::vector<std::uint32_t> insert_chunks(std::span<const EmbeddedChunk> chunks);
  // Builds or updates the trees over every stored vector. Prints "🔨 Building vector
  // index..." and, once committed, "✅ Index built successfully", whatever QUIET_MODE says.
  void build_index();
  // Removes the chunks `remove`, stores `add` under fresh ids (given back in input order)
  // and brings the index up to date, all in one transaction: readers see the old chunks
  // with the old index or the new ones with the new index, never a store between the two.
  // Prints the lines of `build_index` when it builds, which it does whenever anything
  // changed or the index was not built. On failure nothing changes.
  std::vector<std::uint32_t> update_chunks(std::span<const std::uint32_t> remove, std::vector<EmbeddedChunk> add);
  // Up to `limit` hits, nearest first (equal distances by ascending id), from a kept snapshot
  // of the last commit (searches at the same time use snapshots of their own). Fails with "Query
  // embedding dimension mismatch: expected {d}, got {n}" for a wrong length, then with
  // "Index not built. Call build_index() after inserting chunks." while the index is not
  // built. Hits whose record is gone are left out.
  [[nodiscard]] std::vector<VectorHit> search(std::span<const float> query, std::size_t limit) const;
  // Removes the vectors and records of `ids` in one transaction and gives the number of
  // records removed; ids without a record are passed over.
  std::size_t delete_chunks(std::span<const std::uint32_t> ids);
  // The kept counts: one lookup. A store whose counts are absent (see chunk_counts.h) is
  // counted by decoding every record.
  [[nodiscard]] StoreStats stats() const;
  // The counts of `stats`, readable beside any operation on this value.
  [[nodiscard]] CommittedCounts committed_counts() const { return {env_, count_databases()}; }
  // Derives `next_id` and `index_built` again from the stored data, after another process
  // may have changed it, and lets go of the kept search snapshots (an idle value would
  // otherwise keep the pages of the other process's changes from being reused).
  void refresh();
  // Throws the insert's "Embedding dimension mismatch" error for the first vector of
  // another length than this value accepts.
  void check_dimensions(std::span<const EmbeddedChunk> chunks) const;
  // Reads every entry of the store's databases and decodes every chunk record, so that a
  // damaged page or record anywhere shows: throws DamagedStore (store_environment.h).
  void check_sound() const;
  // The number of stored records, without reading them.
  [[nodiscard]] std::size_t chunk_count() const;
  // The length of the stored vectors (those of the lowest item id), or nothing when none is
  // stored. Differs from `dimensions()` when the store was built with another model.
  [[nodiscard]] std::optional<std::size_t> stored_dimensions() const;

  // The environment, shared by every store value of the folder in this process.
  [[nodiscard]] const bosquet::lmdb::Env& environment() const { return *env_; }
  // A read transaction of the store's environment, for the record reads below.
  [[nodiscard]] bosquet::lmdb::Txn begin_read() const;
  // The record of chunk `id`, or nothing when no such chunk is stored.
  [[nodiscard]] std::optional<ChunkMetadata> get_chunk(const bosquet::lmdb::Txn& txn, std::uint32_t id) const;
  // Calls `visit(id, record)` for every stored record in ascending id order.
  void for_each_chunk(const bosquet::lmdb::Txn& txn,
                      const std::function<void(std::uint32_t, const ChunkMetadata&)>& visit) const;
  // The same with the record's path alone, which is much cheaper to read.
  void for_each_chunk_path(const bosquet::lmdb::Txn& txn,
                           const std::function<void(std::uint32_t, const std::string&)>& visit) const;
  // The number of changes ever committed to the chunks: every `insert_chunks`, every
  // `delete_chunks` and `update_chunks` that removed or added a chunk raises it by one in
  // its own transaction. 0 for a store written before it was kept. Other stores derived
  // from the chunks record the value they are in step with.
  [[nodiscard]] std::uint64_t change_sequence() const;
  // The number of the environment's last committed write transaction: it changes exactly
  // when some process commits a change to the store.
  [[nodiscard]] std::uint64_t last_commit() const;
  [[nodiscard]] const std::filesystem::path& folder() const { return folder_; }

  [[nodiscard]] std::uint32_t next_id() const { return static_cast<std::uint32_t>(next_id_); }
  [[nodiscard]] bool index_built() const { return index_built_; }
  [[nodiscard]] std::size_t dimensions() const { return dimensions_; }

 private:
  VectorStore();

  // Checks, deletes and puts of one write transaction; the caller commits.
  std::size_t remove_in(bosquet::lmdb::Txn& txn, std::span<const std::uint32_t> ids, bool& changed) const;
  std::uint64_t insert_in(bosquet::lmdb::Txn& txn, std::span<const EmbeddedChunk> chunks,
                          std::vector<std::uint32_t>& ids) const;
  void build_in(bosquet::lmdb::Txn& txn) const;
  struct SearchSnapshot;
  // An idle snapshot of the last commit, or a new one.
  [[nodiscard]] std::unique_ptr<SearchSnapshot> take_snapshot() const;
  // Keeps `snapshot` for the next search unless a later commit is kept already.
  void give_back(std::unique_ptr<SearchSnapshot> snapshot) const;
  [[nodiscard]] std::vector<VectorHit> search_in(const SearchSnapshot& snapshot, std::span<const float> query,
                                                 std::size_t limit) const;
  // Lets go of the kept snapshots, so that a write can reuse the pages they hold.
  void forget_snapshots();
  [[nodiscard]] CountDatabases count_databases() const { return {chunks_, ids_, paths_}; }

  std::filesystem::path folder_;
  std::shared_ptr<const bosquet::lmdb::Env> env_;
  bosquet::lmdb::Dbi vectors_;
  bosquet::lmdb::Dbi chunks_;
  bosquet::lmdb::Dbi ids_;    // the id high-water mark and the kept counts
  bosquet::lmdb::Dbi paths_;  // records per distinct path, for the kept counts
  std::size_t dimensions_ = 0;
  std::uint64_t next_id_ = 0;  // up to 2^32 once every id is used
  bool index_built_ = false;
  struct KeptSnapshots;
  std::unique_ptr<KeptSnapshots> kept_;  // after env_: closed before it
};

// Chunks per transaction of `insert_in_batches`: large enough that commits cost little,
// small enough that a transaction's pages stay a few megabytes.
inline constexpr std::size_t kInsertBatch = 2048;

// `store.insert_chunks` of `chunks` in batches of `batch`, each in a transaction of its
// own, so that memory does not grow with the number of chunks. Every batch is freed once
// stored and the freed memory goes back to the system before this returns, so that a
// build after it does not hold it beside its own. A failure leaves the batches before it
// stored (an incomplete store, which the next writer's consistency check repairs). Gives
// the ids in input order.
std::vector<std::uint32_t> insert_in_batches(VectorStore& store, std::vector<EmbeddedChunk> chunks,
                                             std::size_t batch = kInsertBatch);

// `store.search` for callers that answer people: no hits when the store holds no chunks,
// and "The store at <folder> is incomplete (an indexing run did not finish). Run vexdig
// index --force." when its chunks have no built index. Other failures as `search`.
[[nodiscard]] std::vector<VectorHit> search_answer(const VectorStore& store, std::span<const float> query,
                                                   std::size_t limit);

}  // namespace vexdig::vectordb
