/*
 * Wraps LMDB's C handles in owning C++ types and turns its result codes into exceptions. An Env
 * opens the file, a Txn reads or writes through it, and a Cursor walks one database inside a Txn.
 * A missing key is no error: it comes back as an empty optional or false. Bytes that are read
 * point into LMDB's own memory, so they hold only until the transaction ends or, in a write
 * transaction, until its next change.
 */
#include "bosquet/lmdb.h"

#include <map>
#include <mutex>

#include "bosquet/error.h"

namespace bosquet::lmdb {

// Values computed from one commit's data and shared by the readers of that commit. Each key keeps
// one value with the commit it was made for, and the mutex guards the map.
struct CommitValues {
  struct Kept {
    std::size_t commit = 0;
    std::shared_ptr<const void> value;
  };
  std::mutex mutex;
  std::map<std::uint64_t, Kept> by_key;
};

namespace {

MDB_val to_val(Bytes bytes) {
  return {bytes.size(), const_cast<std::uint8_t*>(bytes.data())};
}

Bytes from_val(const MDB_val& val) {
  return {static_cast<const std::uint8_t*>(val.mv_data), val.mv_size};
}

}  // namespace

void check(int rc) {
  if (rc != MDB_SUCCESS) throw Error::lmdb(rc);
}

Env Env::open(const std::filesystem::path& path, const EnvOptions& options) {
  MDB_env* raw = nullptr;
  check(mdb_env_create(&raw));
  Env env(raw);  // closed again if a later step fails
  check(mdb_env_set_mapsize(raw, options.map_size));
  // LMDB accepts the number of databases only before the environment is opened.
  check(mdb_env_set_maxdbs(raw, options.max_dbs));
  check(mdb_env_open(raw, path.c_str(), options.flags, static_cast<mdb_mode_t>(options.mode)));
  return env;
}

// LMDB is given the address of the heap object, not of this Env, so the pointer stays right when
// the Env is moved.
Env::Env(MDB_env* env) : env_(env), commit_values_(std::make_unique<CommitValues>()) {
  mdb_env_set_userctx(env_, commit_values_.get());
}

Env::Env(Env&& other) noexcept
    : env_(std::exchange(other.env_, nullptr)), commit_values_(std::move(other.commit_values_)) {}

Env& Env::operator=(Env&& other) noexcept {
  if (this != &other) {
    close();
    env_ = std::exchange(other.env_, nullptr);
    commit_values_ = std::move(other.commit_values_);
  }
  return *this;
}

Env::~Env() {
  close();
}

void Env::close() noexcept {
  // The kept values go first: one may own a thread that still reads the environment.
  if (env_) mdb_env_set_userctx(env_, nullptr);
  commit_values_.reset();
  if (env_) mdb_env_close(std::exchange(env_, nullptr));
}

// Returns the value for this key that matches the commit the transaction reads, calling make if
// there is none. With a value kept for commit 7, a reader at 7 shares it and a reader at 9
// replaces it; a reader at 8 arriving later gets a value of its own, and the one for 9 stays.
// Write transactions bypass the store, since they may see changes that are not committed.
std::shared_ptr<const void> kept_for_commit(const Txn& txn, std::uint64_t key,
                                            const std::function<std::shared_ptr<const void>()>& make) {
  auto* values = static_cast<CommitValues*>(mdb_env_get_userctx(mdb_txn_env(txn.get())));
  if (!txn.read_only() || values == nullptr) return make();
  const std::size_t commit = mdb_txn_id(txn.get());
  std::shared_ptr<const void> replaced;  // let go of after the lock, since its end may wait
  const std::lock_guard<std::mutex> lock(values->mutex);
  CommitValues::Kept& kept = values->by_key[key];
  if (kept.value && kept.commit == commit) return kept.value;
  // Runs under the lock, so readers that arrive together wait for one result instead of each
  // computing it. For the same reason make must not call this function on the same environment. If
  // it throws, the entry stays empty and the next reader tries again.
  std::shared_ptr<const void> made = make();
  if (!kept.value || kept.commit < commit) {
    replaced = std::exchange(kept.value, made);
    kept.commit = commit;
  }
  return made;
}

Dbi Dbi::open(Txn& txn, const char* name, unsigned flags) {
  Dbi db;
  check(mdb_dbi_open(txn.get(), name, flags, &db.handle));
  return db;
}

Txn Txn::begin_write(const Env& env) {
  MDB_txn* raw = nullptr;
  check(mdb_txn_begin(env.get(), nullptr, 0, &raw));
  return Txn(raw, false);
}

Txn Txn::begin_read(const Env& env) {
  return begin_read(env.get());
}

Txn Txn::begin_read(MDB_env* env) {
  MDB_txn* raw = nullptr;
  check(mdb_txn_begin(env, nullptr, MDB_RDONLY, &raw));
  return Txn(raw, true);
}

// A transaction still open on the left side is aborted, and its changes are lost.
Txn& Txn::operator=(Txn&& other) noexcept {
  if (this != &other) {
    abort();
    txn_ = std::exchange(other.txn_, nullptr);
    read_only_ = other.read_only_;
  }
  return *this;
}

void Txn::commit() {
  // LMDB frees the transaction whether or not the commit succeeds.
  int rc = mdb_txn_commit(std::exchange(txn_, nullptr));
  check(rc);
}

void Txn::abort() noexcept {
  if (txn_) mdb_txn_abort(std::exchange(txn_, nullptr));
}

std::optional<Bytes> Txn::get(Dbi db, Bytes key) const {
  MDB_val k = to_val(key), v{};
  int rc = mdb_get(txn_, db.handle, &k, &v);
  if (rc == MDB_NOTFOUND) return std::nullopt;
  check(rc);
  return from_val(v);
}

void Txn::put(Dbi db, Bytes key, Bytes value) {
  MDB_val k = to_val(key), v = to_val(value);
  check(mdb_put(txn_, db.handle, &k, &v, 0));
}

// Tells whether the key was there. With no value given, LMDB removes everything stored under the
// key.
bool Txn::del(Dbi db, Bytes key) {
  MDB_val k = to_val(key);
  int rc = mdb_del(txn_, db.handle, &k, nullptr);
  if (rc == MDB_NOTFOUND) return false;
  check(rc);
  return true;
}

std::size_t Txn::entries(Dbi db) const {
  MDB_stat stat{};
  check(mdb_stat(txn_, db.handle, &stat));
  return stat.ms_entries;
}

Cursor::Cursor(const Txn& txn, Dbi db) {
  check(mdb_cursor_open(txn.get(), db.handle, &cursor_));
}

// A cursor of a write transaction must go before that transaction ends, because LMDB then frees it
// itself.
Cursor::~Cursor() {
  if (cursor_) mdb_cursor_close(cursor_);
}

std::optional<Entry> Cursor::move(MDB_cursor_op op, MDB_val* key) {
  // LMDB overwrites k with the key it finds, so the caller's key is copied first and the entry is
  // built from k.
  MDB_val k = key ? *key : MDB_val{}, v{};
  int rc = mdb_cursor_get(cursor_, &k, &v, op);
  if (rc == MDB_NOTFOUND) return std::nullopt;
  check(rc);
  return Entry{from_val(k), from_val(v)};
}

std::optional<Entry> Cursor::first() {
  return move(MDB_FIRST);
}
std::optional<Entry> Cursor::last() {
  return move(MDB_LAST);
}
std::optional<Entry> Cursor::next() {
  return move(MDB_NEXT);
}

// Lands on the first key equal to or after the given one, so a bare prefix finds the start of its
// range. The caller must check that the key found still has the prefix.
std::optional<Entry> Cursor::seek(Bytes key) {
  MDB_val k = to_val(key);
  return move(MDB_SET_RANGE, &k);
}

void Cursor::del() {
  check(mdb_cursor_del(cursor_, 0));
}

}  // namespace bosquet::lmdb
