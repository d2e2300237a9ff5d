/*
 * Stores embedded chunks in LMDB as two halves under one id, a vector for nearest-neighbour search
 * and a metadata record, with ids, counts and a change number beside them. Each write runs in one
 * transaction, so both halves and the counts appear together; next_id_ and index_built_ follow
 * only after the commit. Inserting or deleting chunks leaves the index unbuilt, and search refuses
 * until build_index has run, while update_chunks writes and builds in one go. Searches borrow read
 * snapshots from a small pool that writers empty first. Library errors pass through storage, which
 * turns them into the program's own.
 */
#include "vectordb/vector_store.h"

#include <bosquet/error.h>
#include <bosquet/key.h>
#include <bosquet/node.h>
#include <bosquet/prefix_scan.h>
#include <bosquet/reader.h>
#include <bosquet/rng.h>
#include <bosquet/writer.h>
#include <fmt/format.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <random>
#include <set>
#include <string_view>

#include "common/error.h"
#include "common/quiet_mode.h"
#include "vectordb/chunk_counts.h"
#include "vectordb/store_environment.h"

namespace vexdig::vectordb {
namespace {

using bosquet::Bytes;
namespace lmdb = bosquet::lmdb;

constexpr std::uint16_t kIndex = 0;
constexpr std::uint64_t kIdSpace = std::uint64_t{1} << 32;
constexpr std::string_view kNextIdKey = "next_id";
constexpr std::string_view kChangeSequenceKey = "change_sequence";
// Idle search snapshots kept at most: one per search running at once, up to this many.
constexpr std::size_t kKeptSnapshots = 8;

Bytes as_bytes(std::span<const std::uint8_t> bytes) {
  return {bytes.data(), bytes.size()};
}
Bytes as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

void print_line(std::string_view line) {
  fmt::print(stdout, "{}\n", line);
  std::fflush(stdout);
}

// Runs `body` on the store in `folder`, turning the index's and LMDB's errors into the
// program's error; damaged pages and records that do not decode into the damaged-store text.
template <typename Body>
decltype(auto) storage(const std::filesystem::path& folder, Body&& body) {
  // Errors the program already raised, such as a dimension mismatch, pass through unchanged. That
  // also lets calls nest: a DamagedStore thrown by an inner call is not wrapped again by the outer
  // one.
  try {
    return body();
  } catch (const bosquet::Error& e) {
    if (is_store_damage(e)) throw DamagedStore(folder, e.what());
    throw Error(e.what());
  } catch (const UndecodableRecord& e) {
    throw DamagedStore(folder, e.what());
  }
}

// The folder of an open environment.
std::filesystem::path folder_of(const lmdb::Env& env) {
  const char* path = nullptr;
  if (mdb_env_get_path(env.get(), &path) != 0 || path == nullptr) return {};
  return path;
}

// A u64 big-endian value of the database "ids"; 0 when absent or not 8 bytes long.
std::uint64_t read_u64(const lmdb::Txn& txn, lmdb::Dbi ids, std::string_view key) {
  std::uint64_t value = 0;
  if (auto stored = txn.get(ids, as_bytes(key)); stored && stored->size() == 8) {
    for (std::uint8_t byte : *stored) value = (value << 8) | byte;
  }
  return value;
}

void write_u64(lmdb::Txn& txn, lmdb::Dbi ids, std::string_view key, std::uint64_t value) {
  std::uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * (7 - i)));
  txn.put(ids, as_bytes(key), Bytes(bytes, 8));
}

// The next id to hand out: past the highest stored record and past every id ever handed
// out (the high-water mark survives the deletion of the chunks that held the ids).
std::uint64_t first_free_id(const lmdb::Txn& txn, lmdb::Dbi chunks, lmdb::Dbi ids) {
  // With a mark of 7 and a last record of id 9 the result is 10; with a mark of 20 it stays 20.
  // Keys are big-endian, so the cursor's last entry holds the highest id.
  std::uint64_t next = read_u64(txn, ids, kNextIdKey);
  lmdb::Cursor cursor(txn, chunks);
  if (auto last = cursor.last()) next = std::max<std::uint64_t>(next, std::uint64_t{chunk_id_from_key(last->key)} + 1);
  // A larger mark is cut to the size of the id space, so that insert_in's subtraction from that
  // size does not wrap around.
  return std::min(next, kIdSpace);
}

void store_high_water_mark(lmdb::Txn& txn, lmdb::Dbi ids, std::uint64_t next) {
  write_u64(txn, ids, kNextIdKey, next);
}

// Counts one more change of the chunks, in the transaction that makes it.
void advance_sequence(lmdb::Txn& txn, lmdb::Dbi ids) {
  write_u64(txn, ids, kChangeSequenceKey, read_u64(txn, ids, kChangeSequenceKey) + 1);
}

// Calls `visit(id, record)` for every record of the database "chunks" in ascending id order.
void visit_chunks(const lmdb::Txn& txn, lmdb::Dbi chunks,
                  const std::function<void(std::uint32_t, const ChunkMetadata&)>& visit) {
  lmdb::Cursor cursor(txn, chunks);
  for (auto entry = cursor.first(); entry; entry = cursor.next()) {
    visit(chunk_id_from_key(entry->key), ChunkMetadata::decode(entry->value));
  }
}

// The kept counts, or when they are absent the records counted one by one.
ChunkCounts count_committed(const lmdb::Env& env, const CountDatabases& dbs) {
  return storage(folder_of(env), [&] {
    const lmdb::Txn txn = lmdb::Txn::begin_read(env);
    // The number of chunks comes from the database itself and costs no scan; only the distinct
    // paths may need one, which decodes each record in full.
    ChunkCounts counts{.chunks = txn.entries(dbs.chunks)};
    if (const std::optional<ChunkCounts> kept = kept_counts(txn, dbs)) {
      counts.files = kept->files;
      return counts;
    }
    std::set<std::string> paths;
    visit_chunks(txn, dbs.chunks, [&](std::uint32_t, const ChunkMetadata& record) { paths.insert(record.path); });
    counts.files = paths.size();
    return counts;
  });
}

std::uint64_t fresh_seed() {
  std::random_device device;
  return (std::uint64_t{device()} << 32) | device();
}

}  // namespace

// One read transaction and the reader of its index, used by one search at a time.
struct VectorStore::SearchSnapshot {
  SearchSnapshot(lmdb::Txn read, lmdb::Dbi vectors)
      : txn(std::move(read)), reader(bosquet::Reader::open(txn, kIndex, vectors)), commit(mdb_txn_id(txn.get())) {}

  lmdb::Txn txn;
  bosquet::Reader reader;
  std::uint64_t commit = 0;  // the last commit the transaction sees
};

// Snapshots no search is using, all of the same commit.
struct VectorStore::KeptSnapshots {
  std::mutex mutex;
  std::vector<std::unique_ptr<SearchSnapshot>> idle;
};

// The special members are defined in this file because KeptSnapshots is complete only here, and
// the pointer kept_ needs the full type to delete it.
VectorStore::VectorStore() : kept_(std::make_unique<KeptSnapshots>()) {}
VectorStore::VectorStore(VectorStore&&) noexcept = default;
VectorStore& VectorStore::operator=(VectorStore&&) noexcept = default;
VectorStore::~VectorStore() = default;

VectorStore VectorStore::open(const std::filesystem::path& path, std::size_t dimensions) {
  if (!QUIET_MODE) print_line(fmt::format("📦 Opening vector database at: {}", path.string()));
  std::error_code ec;
  // shared_environment resolves the folder's canonical path, which fails for one that does not
  // exist, so it is created first.
  std::filesystem::create_directories(path, ec);
  if (ec) throw Error(fmt::format("Failed to create the store folder {}: {}", path.string(), ec.message()));

  VectorStore store;
  store.folder_ = path;
  store.env_ = shared_environment(path);
  store.dimensions_ = dimensions;
  storage(path, [&] {
    // Opening a store takes LMDB's single writer lock, so it waits while another process is
    // writing.
    lmdb::Txn txn = lmdb::Txn::begin_write(*store.env_);
    store.vectors_ = lmdb::Dbi::open(txn, "vectors");
    store.chunks_ = lmdb::Dbi::open(txn, "chunks");
    store.ids_ = lmdb::Dbi::open(txn, "ids");
    store.paths_ = lmdb::Dbi::open(txn, "paths");
    // Stores written before the counts were kept are counted once, here.
    if (!kept_counts(txn, store.count_databases())) recount(txn, store.count_databases());
    // LMDB keeps database handles private to the transaction that opened them until it commits, so
    // later transactions depend on this step.
    txn.commit();
  });
  store.refresh();
  if (!QUIET_MODE) print_line(fmt::format("✅ Database opened (next_id: {})", store.next_id_));
  return store;
}

void VectorStore::refresh() {
  forget_snapshots();
  storage(folder_, [&] {
    const lmdb::Txn txn = lmdb::Txn::begin_read(*env_);
    // The number never goes down here, even if the store offers a lower one, so ids already given
    // out by this object are not reused.
    next_id_ = std::max(next_id_, first_free_id(txn, chunks_, ids_));
    index_built_ = false;
    if (txn.entries(chunks_) == 0) return;
    // Opening a reader serves as the test of whether a built index exists; the reader itself is
    // not kept.
    try {
      (void)bosquet::Reader::open(txn, kIndex, vectors_);
      index_built_ = true;
    } catch (const bosquet::Error&) {
      index_built_ = false;
    }
  });
}

void VectorStore::check_dimensions(std::span<const EmbeddedChunk> chunks) const {
  for (const EmbeddedChunk& embedded : chunks) {
    if (embedded.embedding.size() != dimensions_) {
      throw Error(
          fmt::format("Embedding dimension mismatch: expected {}, got {}", dimensions_, embedded.embedding.size()));
    }
  }
}

std::uint64_t VectorStore::insert_in(lmdb::Txn& txn, std::span<const EmbeddedChunk> chunks,
                                     std::vector<std::uint32_t>& ids) const {
  const std::uint64_t first = std::max(next_id_, first_free_id(txn, chunks_, ids_));
  // Starting from id 4294967294, two chunks still fit and three throw, before this method has
  // written anything.
  if (kIdSpace - first < chunks.size()) {
    throw Error(fmt::format("Chunk ids are exhausted: {} chunks do not fit after id {}", chunks.size(), first));
  }
  check_dimensions(chunks);
  bosquet::Writer writer(vectors_, kIndex, dimensions_);
  CountsChange counts;
  std::uint64_t id = first;
  for (const EmbeddedChunk& embedded : chunks) {
    const auto chunk_id = static_cast<std::uint32_t>(id++);
    writer.put_item(txn, chunk_id, embedded.embedding);
    // The key and the encoded value are temporaries; they live until the end of this statement,
    // which covers the put that reads them.
    txn.put(chunks_, as_bytes(chunk_key(chunk_id)), as_bytes(ChunkMetadata::from_chunk(embedded.chunk).encode()));
    counts.add(embedded.chunk.path);
    ids.push_back(chunk_id);
  }
  // Applied after the loop, because apply compares its result with the number of records now in
  // the database.
  counts.apply(txn, count_databases());
  store_high_water_mark(txn, ids_, id);
  return id;
}

std::size_t VectorStore::remove_in(lmdb::Txn& txn, std::span<const std::uint32_t> ids, bool& changed) const {
  bosquet::Writer writer(vectors_, kIndex, dimensions_);
  CountsChange counts;
  std::size_t count = 0;
  for (std::uint32_t id : ids) {
    // A vector without a record is removed as well and marks a change, but only records add to the
    // returned count. An id listed twice counts once, since the second lookup finds nothing.
    const bool had_vector = writer.remove_item(txn, id);
    const ChunkKey key = chunk_key(id);
    const std::optional<Bytes> record = txn.get(chunks_, as_bytes(key));
    if (record) {
      // The record's bytes lie in LMDB's pages and are valid only until the next write in the
      // transaction, so the path must be read before the delete.
      counts.remove(*record);
      (void)txn.del(chunks_, as_bytes(key));
      ++count;
    }
    changed = changed || had_vector || record.has_value();
  }
  counts.apply(txn, count_databases());
  return count;
}

void VectorStore::build_in(lmdb::Txn& txn) const {
  bosquet::Rng rng(fresh_seed());
  bosquet::Writer(vectors_, kIndex, dimensions_).build(txn, rng);
}

std::vector<std::uint32_t> VectorStore::insert_chunks(std::span<const EmbeddedChunk> chunks) {
  if (chunks.empty()) return {};
  // An open read transaction keeps LMDB from reusing the pages it can still see, so idle snapshots
  // are dropped before writing to limit the growth of the file.
  forget_snapshots();
  std::vector<std::uint32_t> ids;
  ids.reserve(chunks.size());
  const std::uint64_t next = storage(folder_, [&] {
    lmdb::Txn txn = lmdb::Txn::begin_write(*env_);
    const std::uint64_t id = insert_in(txn, chunks, ids);
    advance_sequence(txn, ids_);
    txn.commit();
    return id;
  });
  // Reached only after a commit; when storage throws, the next id and the index state stay as they
  // were.
  next_id_ = next;
  index_built_ = false;
  return ids;
}

void VectorStore::build_index() {
  forget_snapshots();
  print_line("🔨 Building vector index...");
  storage(folder_, [&] {
    lmdb::Txn txn = lmdb::Txn::begin_write(*env_);
    build_in(txn);
    txn.commit();
  });
  index_built_ = true;
  print_line("✅ Index built successfully");
}

std::vector<std::uint32_t> VectorStore::update_chunks(std::span<const std::uint32_t> remove,
                                                      std::vector<EmbeddedChunk> add) {
  forget_snapshots();
  std::vector<std::uint32_t> ids;
  ids.reserve(add.size());
  bool changed = !add.empty();
  std::uint64_t next = next_id_;
  storage(folder_, [&] {
    // Removal and insertion share one transaction, so no reader sees a store with the old chunks
    // gone and the new ones missing, and a failure keeps the old state.
    lmdb::Txn txn = lmdb::Txn::begin_write(*env_);
    (void)remove_in(txn, remove, changed);
    if (!add.empty()) next = insert_in(txn, add, ids);
    // Removing only unknown ids and adding nothing leaves without a commit; but if the index was
    // not built, the work goes on to build it.
    if (!changed && index_built_) return;
    if (changed) advance_sequence(txn, ids_);
    print_line("🔨 Building vector index...");
    build_in(txn);
    txn.commit();
    index_built_ = true;
    print_line("✅ Index built successfully");
  });
  next_id_ = next;
  return ids;
}

std::vector<VectorHit> VectorStore::search(std::span<const float> query, std::size_t limit) const {
  if (query.size() != dimensions_) {
    throw Error(fmt::format("Query embedding dimension mismatch: expected {}, got {}", dimensions_, query.size()));
  }
  if (!index_built_) throw Error("Index not built. Call build_index() after inserting chunks.");
  return storage(folder_, [&] {
    std::unique_ptr<SearchSnapshot> snapshot = take_snapshot();
    // If the search throws, the snapshot is destroyed on the way out instead of returning to the
    // pool.
    std::vector<VectorHit> hits = search_in(*snapshot, query, limit);
    give_back(std::move(snapshot));
    return hits;
  });
}

std::unique_ptr<VectorStore::SearchSnapshot> VectorStore::take_snapshot() const {
  const std::uint64_t commit = last_commit();
  {
    const std::lock_guard lock(kept_->mutex);
    std::vector<std::unique_ptr<SearchSnapshot>>& idle = kept_->idle;
    // The idle snapshots are all of one commit, so the last one speaks for the rest. After commit
    // 12, a pool from commit 11 is dropped, since it would miss the newest changes.
    if (!idle.empty() && idle.back()->commit < commit) idle.clear();
    if (!idle.empty()) {
      std::unique_ptr<SearchSnapshot> snapshot = std::move(idle.back());
      idle.pop_back();
      return snapshot;
    }
  }
  return std::make_unique<SearchSnapshot>(lmdb::Txn::begin_read(*env_), vectors_);
}

void VectorStore::give_back(std::unique_ptr<SearchSnapshot> snapshot) const {
  const std::lock_guard lock(kept_->mutex);
  std::vector<std::unique_ptr<SearchSnapshot>>& idle = kept_->idle;
  // Snapshots of different commits are never kept together: the older one goes.
  if (!idle.empty() && idle.back()->commit != snapshot->commit) {
    // A search that began before a newer commit may return late: its snapshot of commit 11 is
    // dropped when 12 is idle, while a returned 12 clears an idle 11.
    if (idle.back()->commit > snapshot->commit) return;
    idle.clear();
  }
  if (idle.size() < kKeptSnapshots) idle.push_back(std::move(snapshot));
}

std::vector<VectorHit> VectorStore::search_in(const SearchSnapshot& snapshot, std::span<const float> query,
                                              std::size_t limit) const {
  // Callers pass limits through unchecked; the index cannot give more hits than it holds.
  const std::size_t count = std::min<std::size_t>(limit, snapshot.reader.items().cardinality());
  std::vector<VectorHit> hits;
  for (const bosquet::Neighbour& found : snapshot.reader.query_nearest(snapshot.txn, query, count)) {
    // Read through the snapshot's own transaction, so vector and record belong to the same commit.
    // An item without a record is skipped, so fewer hits than `count` may come back.
    std::optional<ChunkMetadata> record = get_chunk(snapshot.txn, found.item);
    if (!record) continue;
    hits.push_back({std::move(*record), found.item, found.distance, 1.0f - found.distance});
  }
  return hits;
}

void VectorStore::forget_snapshots() {
  const std::lock_guard lock(kept_->mutex);
  kept_->idle.clear();
}

std::size_t VectorStore::delete_chunks(std::span<const std::uint32_t> ids) {
  if (ids.empty()) return 0;
  forget_snapshots();
  bool changed = false;
  const std::size_t removed = storage(folder_, [&] {
    lmdb::Txn txn = lmdb::Txn::begin_write(*env_);
    const std::size_t count = remove_in(txn, ids, changed);
    if (changed) advance_sequence(txn, ids_);
    txn.commit();
    return count;
  });
  if (changed) index_built_ = false;
  return removed;
}

ChunkCounts CommittedCounts::read() const {
  return count_committed(*env_, dbs_);
}

StoreStats VectorStore::stats() const {
  const ChunkCounts counts = count_committed(*env_, count_databases());
  return {
      .total_chunks = counts.chunks, .total_files = counts.files, .dimensions = dimensions_, .indexed = index_built_};
}

std::size_t VectorStore::chunk_count() const {
  return storage(folder_, [&] { return begin_read().entries(chunks_); });
}

std::optional<std::size_t> VectorStore::stored_dimensions() const {
  return storage(folder_, [&]() -> std::optional<std::size_t> {
    const lmdb::Txn txn = begin_read();
    // The first stored item stands for the whole index: its vector length is the answer, and a
    // store without items gives nothing rather than 0.
    const std::optional<bosquet::IndexKey> first =
        bosquet::first_with_prefix(txn, vectors_, kIndex, bosquet::NodeMode::Item);
    if (!first) return std::nullopt;
    const std::optional<Bytes> value = txn.get(vectors_, as_bytes(bosquet::encode_key(*first)));
    if (!value) return std::nullopt;
    const bosquet::Node node = bosquet::decode_node(*value);
    const auto* leaf = std::get_if<bosquet::LeafNode>(&node);
    if (!leaf) return std::nullopt;
    return leaf->vector.size();
  });
}

bosquet::lmdb::Txn VectorStore::begin_read() const {
  return storage(folder_, [&] { return lmdb::Txn::begin_read(*env_); });
}

std::optional<ChunkMetadata> VectorStore::get_chunk(const bosquet::lmdb::Txn& txn, std::uint32_t id) const {
  return storage(folder_, [&]() -> std::optional<ChunkMetadata> {
    const std::optional<Bytes> value = txn.get(chunks_, as_bytes(chunk_key(id)));
    if (!value) return std::nullopt;
    return ChunkMetadata::decode(*value);
  });
}

void VectorStore::check_sound() const {
  storage(folder_, [&] {
    const lmdb::Txn txn = begin_read();
    for (const lmdb::Dbi db : {vectors_, ids_, paths_}) {
      lmdb::Cursor cursor(txn, db);
      // Moving the cursor is the whole check: it makes LMDB walk the pages that hold the entries,
      // where a broken one shows up. Values are decoded only for the chunks below.
      for (auto entry = cursor.first(); entry; entry = cursor.next()) {
      }
    }
    visit_chunks(txn, chunks_, [](std::uint32_t, const ChunkMetadata&) {});
  });
}

void VectorStore::for_each_chunk_path(const bosquet::lmdb::Txn& txn,
                                      const std::function<void(std::uint32_t, const std::string&)>& visit) const {
  storage(folder_, [&] {
    lmdb::Cursor cursor(txn, chunks_);
    for (auto entry = cursor.first(); entry; entry = cursor.next()) {
      visit(chunk_id_from_key(entry->key), ChunkMetadata::decode_path(entry->value));
    }
  });
}

std::uint64_t VectorStore::change_sequence() const {
  return storage(folder_, [&] { return read_u64(begin_read(), ids_, kChangeSequenceKey); });
}

std::uint64_t VectorStore::last_commit() const {
  return storage(folder_, [&] {
    MDB_envinfo info{};
    // LMDB keeps this number with the shared environment, so commits made by other processes show
    // up too.
    bosquet::lmdb::check(mdb_env_info(env_->get(), &info));
    return std::uint64_t{info.me_last_txnid};
  });
}

void VectorStore::for_each_chunk(const bosquet::lmdb::Txn& txn,
                                 const std::function<void(std::uint32_t, const ChunkMetadata&)>& visit) const {
  storage(folder_, [&] { visit_chunks(txn, chunks_, visit); });
}

std::vector<std::uint32_t> insert_in_batches(VectorStore& store, std::vector<EmbeddedChunk> chunks, std::size_t batch) {
  std::vector<std::uint32_t> ids;
  ids.reserve(chunks.size());
  const std::span<EmbeddedChunk> all(chunks);
  // Each batch is its own commit: 250 chunks in batches of 100 go in as 100, 100 and 50, and a
  // failure in the third leaves the first two stored. `batch` must be above 0, or `start` would
  // not move on.
  for (std::size_t start = 0; start < all.size(); start += batch) {
    const std::span<EmbeddedChunk> part = all.subspan(start, std::min(batch, all.size() - start));
    const std::vector<std::uint32_t> stored = store.insert_chunks(part);
    ids.insert(ids.end(), stored.begin(), stored.end());
    // Overwriting each stored chunk frees its text and vector at once, so memory falls as the
    // batches proceed.
    for (EmbeddedChunk& chunk : part) chunk = EmbeddedChunk{};
  }
  chunks = {};
  // The chunks lie scattered among other allocations: without this their free pages would
  // stay resident in the allocator's lists.
  ::malloc_trim(0);
  return ids;
}

std::vector<VectorHit> search_answer(const VectorStore& store, std::span<const float> query, std::size_t limit) {
  // A query of the wrong length skips this block, so that search reports the mismatch. Otherwise a
  // store without chunks answers with no hits, and only chunks without a built index lead to the
  // error below.
  if (query.size() == store.dimensions() && !store.index_built()) {
    if (store.chunk_count() == 0) return {};
    throw Error(fmt::format("The store at {} is incomplete (an indexing run did not finish). Run vexdig index --force.",
                            store.folder().string()));
  }
  return store.search(query, limit);
}

}  // namespace vexdig::vectordb
