// The numbers of chunk records and of distinct record paths, kept in the store so that the
// statistics cost one lookup instead of a pass over every record. Every write transaction
// that stores or deletes records changes them in the same transaction, so they are exactly
// as committed as the records. Layout in docs/chunk_records.md:
//   - database "ids", key "counts": a version byte (1), then the chunk count and the path
//     count as u64 big-endian (17 bytes);
//   - database "paths": one key per distinct record path (the content_hash of its text),
//     value the number of records with that path as u64 big-endian.
// The counts record is either right or absent: a store without it (written before the
// counts existed, or one whose counts could not be kept) is counted again by the next
// write transaction, and read paths count by a scan meanwhile.
//
//   CountsChange change;
//   change.add(record.path);        // for every record put
//   change.remove(old_value);       // for every record deleted
//   change.apply(txn, databases);   // before the commit
#pragma once

#include <bosquet/lmdb.h>

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vexdig::vectordb {

struct ChunkCounts {
  std::uint64_t chunks = 0;
  std::uint64_t files = 0;  // distinct record paths

  friend bool operator==(const ChunkCounts&, const ChunkCounts&) = default;
};

// The store databases the counts are derived from and kept in.
struct CountDatabases {
  bosquet::lmdb::Dbi chunks;
  bosquet::lmdb::Dbi ids;
  bosquet::lmdb::Dbi paths;
};

// The kept counts when the record is present, sound and agrees with the number of chunk
// records; nothing otherwise.
[[nodiscard]] std::optional<ChunkCounts> kept_counts(const bosquet::lmdb::Txn& txn, const CountDatabases& dbs);

// Counts the records again and stores the counts and the per-path numbers, replacing what
// was kept. A record whose path cannot be decoded leaves the counts absent instead.
void recount(bosquet::lmdb::Txn& txn, const CountDatabases& dbs);

// The record changes of one write transaction, to be applied to the kept counts.
class CountsChange {
 public:
  // A record of `path` was stored under a key that held none.
  void add(std::string_view path);
  // The stored record `value` was deleted.
  void remove(std::span<const std::uint8_t> value);

  // Brings the kept counts in line with the records as they now are in `txn`: the changes
  // when the counts were sound, a recount otherwise. Throws vexdig::Error on LMDB errors.
  void apply(bosquet::lmdb::Txn& txn, const CountDatabases& dbs) const;

 private:
  std::map<std::string, std::int64_t> path_changes_;  // records added minus removed, per path
  bool unreadable_ = false;  // a deleted record's path could not be decoded
};

namespace counts_internal {
inline constexpr std::string_view kCountsKey = "counts";
[[nodiscard]] std::string path_key(std::string_view path);
}  // namespace counts_internal

}  // namespace vexdig::vectordb
