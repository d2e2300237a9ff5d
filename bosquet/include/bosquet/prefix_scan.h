// Walks of all keys of one index and mode (the first 3 key bytes as prefix), in ascending
// id order.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "bosquet/key.h"
#include "bosquet/lmdb.h"

namespace bosquet {

// Whether `key` starts with the index and mode of `start`.
inline bool has_key_prefix(Bytes key, const KeyBytes& start) {
  return key.size() >= kKeyPrefixSize && std::equal(start.begin(), start.begin() + kKeyPrefixSize, key.begin());
}

// Calls `fn(IndexKey, Bytes value)` for every key of (index, mode).
template <typename Fn>
void for_each_with_prefix(const lmdb::Txn& txn, lmdb::Dbi db, std::uint16_t index, NodeMode mode, Fn&& fn) {
  const KeyBytes start = encode_key({index, mode, 0});
  lmdb::Cursor cursor(txn, db);
  for (auto entry = cursor.seek(start); entry && has_key_prefix(entry->key, start); entry = cursor.next()) {
    fn(decode_key(entry->key), entry->value);
  }
}

// The ids of every key of (index, mode).
[[nodiscard]] std::vector<std::uint32_t> ids_with_prefix(const lmdb::Txn& txn, lmdb::Dbi db, std::uint16_t index,
                                                         NodeMode mode);
// Deletes every key of (index, mode) and gives their ids.
std::vector<std::uint32_t> take_ids_with_prefix(lmdb::Txn& txn, lmdb::Dbi db, std::uint16_t index, NodeMode mode);
// The first key of (index, mode), if any.
[[nodiscard]] std::optional<IndexKey> first_with_prefix(const lmdb::Txn& txn, lmdb::Dbi db, std::uint16_t index,
                                                        NodeMode mode);

}  // namespace bosquet
