/*
 * Stands in front of LMDB's two read functions and records what they return. Each wrapper calls
 * the real function first, then passes a successful result to the log of the current thread, if
 * there is one. A `ReadLog` switches recording on and off by setting a thread-local pointer to its
 * own vector.
 */
#include "lmdb_reads.h"

#include <dlfcn.h>
#include <lmdb.h>

#include <cstdlib>

namespace bosquet::testing {
namespace {

thread_local std::vector<Read>* active = nullptr;

// LMDB's own definition of `name`, found after this program's.
template <typename Function>
Function* lmdb_function(const char* name) {
  // A plain lookup could find this program's own wrapper, which would then call itself forever.
  void* found = ::dlsym(RTLD_NEXT, name);
  if (!found) std::abort();
  return reinterpret_cast<Function*>(found);
}

void log_read(const MDB_val* key, const MDB_val* value, bool by_cursor) {
  if (!active) return;
  const auto* bytes = static_cast<const std::uint8_t*>(key->mv_data);
  // The key is copied, but the value still points into LMDB's memory.
  active->push_back({.key = {bytes, bytes + key->mv_size},
                     .value = {static_cast<const std::uint8_t*>(value->mv_data), value->mv_size},
                     .by_cursor = by_cursor});
}

}  // namespace

ReadLog::ReadLog() {
  active = &reads_;
}

ReadLog::~ReadLog() {
  active = nullptr;
}

}  // namespace bosquet::testing

extern "C" int mdb_get(MDB_txn* txn, MDB_dbi dbi, MDB_val* key, MDB_val* data) {
  // Looked up once, on the first call.
  static auto* const lmdb_get = bosquet::testing::lmdb_function<int(MDB_txn*, MDB_dbi, MDB_val*, MDB_val*)>("mdb_get");
  const int rc = lmdb_get(txn, dbi, key, data);
  if (rc == MDB_SUCCESS) bosquet::testing::log_read(key, data, false);
  return rc;
}

extern "C" int mdb_cursor_get(MDB_cursor* cursor, MDB_val* key, MDB_val* data, MDB_cursor_op op) {
  static auto* const lmdb_cursor_get =
      bosquet::testing::lmdb_function<int(MDB_cursor*, MDB_val*, MDB_val*, MDB_cursor_op)>("mdb_cursor_get");
  const int rc = lmdb_cursor_get(cursor, key, data, op);
  if (rc == MDB_SUCCESS) bosquet::testing::log_read(key, data, true);
  return rc;
}
