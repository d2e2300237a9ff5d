// Owning wrappers of LMDB's C handles. Every failure is thrown as a `bosquet::Error` of
// kind `Lmdb` carrying LMDB's code and text.
//
//   auto env = lmdb::Env::open(folder, {.map_size = 1 << 30, .max_dbs = 10});
//   lmdb::Txn txn = lmdb::Txn::begin_write(env);
//   lmdb::Dbi db = lmdb::Dbi::open(txn, "vectors");
//   txn.put(db, key, value);
//   txn.commit();
//
// Thread safety as in LMDB: an `Env` is shared freely; a write `Txn` belongs to the thread
// that began it; values read from a `Txn` borrow its memory map and die with it.
//
// An `Env` also keeps values worked out from one commit's data (`kept_for_commit`), so that
// read transactions that see the same commit share them.
#pragma once

#include <lmdb.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "bosquet/bytes.h"

namespace bosquet::lmdb {

struct EnvOptions {
  std::size_t map_size = std::size_t{10} << 30;  // bytes; the most the data file may grow to
  unsigned max_dbs = 10;                         // named databases
  unsigned flags = 0;                            // mdb_env_open flags
  unsigned mode = 0600;                          // permission bits of the files LMDB creates
};

struct CommitValues;

class Env {
 public:
  // Opens the environment in the existing folder `path`.
  static Env open(const std::filesystem::path& path, const EnvOptions& options);
  Env(Env&& other) noexcept;
  Env& operator=(Env&& other) noexcept;
  Env(const Env&) = delete;
  Env& operator=(const Env&) = delete;
  ~Env();

  [[nodiscard]] MDB_env* get() const { return env_; }

 private:
  explicit Env(MDB_env* env);
  void close() noexcept;
  MDB_env* env_ = nullptr;
  std::unique_ptr<CommitValues> commit_values_;  // reached through the environment's user context
};

class Txn;

// A named database handle; valid as long as its environment.
struct Dbi {
  MDB_dbi handle = 0;

  // Opens (with `MDB_CREATE` in `flags`, creates) the named database inside `txn`.
  static Dbi open(Txn& txn, const char* name, unsigned flags = MDB_CREATE);
};

// A transaction; aborted on destruction unless committed.
class Txn {
 public:
  static Txn begin_write(const Env& env);
  static Txn begin_read(const Env& env);
  static Txn begin_read(MDB_env* env);
  Txn(Txn&& other) noexcept : txn_(std::exchange(other.txn_, nullptr)), read_only_(other.read_only_) {}
  Txn& operator=(Txn&& other) noexcept;
  Txn(const Txn&) = delete;
  Txn& operator=(const Txn&) = delete;
  ~Txn() { abort(); }

  void commit();
  void abort() noexcept;

  // The value stored under `key`, or nothing.
  [[nodiscard]] std::optional<Bytes> get(Dbi db, Bytes key) const;
  void put(Dbi db, Bytes key, Bytes value);
  // Deletes `key`; false when it was not stored.
  bool del(Dbi db, Bytes key);
  // Number of records in `db`.
  [[nodiscard]] std::size_t entries(Dbi db) const;

  [[nodiscard]] MDB_txn* get() const { return txn_; }
  [[nodiscard]] bool read_only() const { return read_only_; }

 private:
  Txn(MDB_txn* txn, bool read_only) : txn_(txn), read_only_(read_only) {}
  MDB_txn* txn_ = nullptr;
  bool read_only_ = false;
};

// A value worked out from the data `txn` sees, kept by the environment under `key`: read
// transactions of the same commit get the kept value, others `make()` one, which then replaces
// the kept value of an older commit (one value per key, the newest commit's; it goes with the
// environment). A value may borrow the memory map: the transactions of one commit see its
// pages in place. A write transaction's data may still change, so its values are made every
// time and never kept. `make` runs under the environment's lock of its kept values; a value
// the environment lets go of is destroyed outside it, and before the environment closes.
[[nodiscard]] std::shared_ptr<const void> kept_for_commit(const Txn& txn, std::uint64_t key,
                                                          const std::function<std::shared_ptr<const void>()>& make);

struct Entry {
  Bytes key;
  Bytes value;
};

// A cursor over one database inside one transaction.
class Cursor {
 public:
  Cursor(const Txn& txn, Dbi db);
  Cursor(Cursor&& other) noexcept : cursor_(std::exchange(other.cursor_, nullptr)) {}
  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;
  Cursor& operator=(Cursor&&) = delete;
  ~Cursor();

  [[nodiscard]] std::optional<Entry> first();
  [[nodiscard]] std::optional<Entry> last();
  [[nodiscard]] std::optional<Entry> next();
  // The first entry whose key is >= `key`.
  [[nodiscard]] std::optional<Entry> seek(Bytes key);
  // Deletes the current entry; the following `next` gives the entry after it.
  void del();

 private:
  std::optional<Entry> move(MDB_cursor_op op, MDB_val* key = nullptr);
  MDB_cursor* cursor_ = nullptr;
};

// Throws the `Error` for a non-zero LMDB return code.
void check(int rc);

}  // namespace bosquet::lmdb
