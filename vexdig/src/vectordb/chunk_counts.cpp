/*
 * Keeps a stored total of chunk records and distinct paths in step with the records themselves. A
 * writer collects additions and removals in a CountsChange and applies them before its commit;
 * apply adjusts the per-path numbers and the total, and falls back to recount, a full scan,
 * whenever the kept numbers do not add up. Readers call kept_counts, which hands out the total
 * only if it matches the number of records present. Everything works inside the caller's
 * transaction, which the caller must commit.
 */
#include "vectordb/chunk_counts.h"

#include <array>

#include "chunker/chunk.h"
#include "common/error.h"
#include "vectordb/chunk_metadata.h"

namespace vexdig::vectordb {
namespace {

using bosquet::Bytes;
namespace lmdb = bosquet::lmdb;
using counts_internal::kCountsKey;
using counts_internal::path_key;

constexpr std::uint8_t kCountsVersion = 1;
constexpr std::size_t kCountsSize = 17;

Bytes as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

void put_u64(std::uint8_t* out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * (7 - i)));
}

std::uint64_t get_u64(const std::uint8_t* in) {
  std::uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value = (value << 8) | in[i];
  return value;
}

// The u64 stored under `key`: 0 when absent, nothing when the value is not 8 bytes.
std::optional<std::uint64_t> stored_u64(const lmdb::Txn& txn, lmdb::Dbi db, Bytes key) {
  const std::optional<Bytes> value = txn.get(db, key);
  if (!value) return 0;
  if (value->size() != 8) return std::nullopt;
  return get_u64(value->data());
}

void put_stored_u64(lmdb::Txn& txn, lmdb::Dbi db, Bytes key, std::uint64_t value) {
  std::array<std::uint8_t, 8> bytes{};
  put_u64(bytes.data(), value);
  txn.put(db, key, Bytes(bytes.data(), bytes.size()));
}

void store_counts(lmdb::Txn& txn, const CountDatabases& dbs, const ChunkCounts& counts) {
  std::array<std::uint8_t, kCountsSize> bytes{};
  bytes[0] = kCountsVersion;
  put_u64(bytes.data() + 1, counts.chunks);
  put_u64(bytes.data() + 9, counts.files);
  txn.put(dbs.ids, as_bytes(kCountsKey), Bytes(bytes.data(), bytes.size()));
}

std::optional<ChunkCounts> decode_counts(std::optional<Bytes> value) {
  if (!value || value->size() != kCountsSize || (*value)[0] != kCountsVersion) return std::nullopt;
  const ChunkCounts counts{get_u64(value->data() + 1), get_u64(value->data() + 9)};
  // Each path has at least one record, so 5 files for 3 chunks, or 0 files for 3 chunks, cannot be
  // right and counts as absent.
  if (counts.files > counts.chunks || (counts.files == 0) != (counts.chunks == 0)) return std::nullopt;
  return counts;
}

std::map<std::string, std::uint64_t> records_per_path(const lmdb::Txn& txn, const CountDatabases& dbs) {
  std::map<std::string, std::uint64_t> per_path;
  lmdb::Cursor cursor(txn, dbs.chunks);
  for (auto entry = cursor.first(); entry; entry = cursor.next()) {
    ++per_path[ChunkMetadata::decode_path(entry->value)];
  }
  return per_path;
}

void forget_counts(lmdb::Txn& txn, const CountDatabases& dbs) {
  (void)txn.del(dbs.ids, as_bytes(kCountsKey));
  // A last argument of 0 empties the database but keeps its handle usable for the numbers written
  // next.
  lmdb::check(mdb_drop(txn.get(), dbs.paths.handle, 0));
}

}  // namespace

std::string counts_internal::path_key(std::string_view path) {
  return chunker::content_hash(path);
}

std::optional<ChunkCounts> kept_counts(const lmdb::Txn& txn, const CountDatabases& dbs) {
  std::optional<ChunkCounts> counts = decode_counts(txn.get(dbs.ids, as_bytes(kCountsKey)));
  if (counts && counts->chunks != txn.entries(dbs.chunks)) return std::nullopt;
  return counts;
}

void recount(lmdb::Txn& txn, const CountDatabases& dbs) {
  // Clearing comes first, so that the early return below leaves no counts rather than outdated
  // ones.
  forget_counts(txn, dbs);
  std::map<std::string, std::uint64_t> per_path;
  try {
    per_path = records_per_path(txn, dbs);
  } catch (const Error&) {
    return;  // a damaged record: the read paths report it when they scan
  }
  for (const auto& [path, count] : per_path) put_stored_u64(txn, dbs.paths, as_bytes(path_key(path)), count);
  store_counts(txn, dbs, {txn.entries(dbs.chunks), per_path.size()});
}

void CountsChange::add(std::string_view path) {
  ++path_changes_[std::string(path)];
}

void CountsChange::remove(std::span<const std::uint8_t> value) {
  try {
    // A missing path starts at 0, so a removal alone gives -1, and adding and removing under one
    // path in a transaction cancel out.
    --path_changes_[ChunkMetadata::decode_path(value)];
  } catch (const Error&) {
    unreadable_ = true;
  }
}

void CountsChange::apply(lmdb::Txn& txn, const CountDatabases& dbs) const {
  if (path_changes_.empty() && !unreadable_) return;
  std::optional<ChunkCounts> counts = decode_counts(txn.get(dbs.ids, as_bytes(kCountsKey)));
  if (!counts || unreadable_) return recount(txn, dbs);
  std::int64_t net = 0;
  // With 10 chunks kept and changes of +2 and -1, the net is 1 and the database must now hold 11
  // records.
  for (const auto& [path, change] : path_changes_) net += change;
  // Records written without the counts (another program) show as a disagreeing total.
  if (static_cast<std::int64_t>(counts->chunks) + net != static_cast<std::int64_t>(txn.entries(dbs.chunks))) {
    return recount(txn, dbs);
  }
  for (const auto& [path, change] : path_changes_) {
    if (change == 0) continue;
    const std::string key = path_key(path);
    const std::optional<std::uint64_t> before = stored_u64(txn, dbs.paths, as_bytes(key));
    // An unreadable number becomes -1 and takes the same way out as a count that falls below zero;
    // recount clears the paths already rewritten by this loop.
    const auto after = before ? static_cast<std::int64_t>(*before) + change : -1;
    if (after < 0) return recount(txn, dbs);
    if (after == 0) {
      (void)txn.del(dbs.paths, as_bytes(key));
    } else {
      put_stored_u64(txn, dbs.paths, as_bytes(key), static_cast<std::uint64_t>(after));
    }
    // A path going from 0 to 2 records adds a file, one going from 2 to 0 takes one away. `before`
    // has a value here, because an empty one returned above.
    if (*before == 0) ++counts->files;
    if (after == 0) --counts->files;
  }
  counts->chunks = txn.entries(dbs.chunks);
  if (counts->files > counts->chunks || (counts->files == 0) != (counts->chunks == 0)) return recount(txn, dbs);
  store_counts(txn, dbs, *counts);
}

}  // namespace vexdig::vectordb
