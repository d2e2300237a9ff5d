/*
 * Lists, drains or probes the entries of one index and mode, walking an LMDB key range that starts
 * at item 0 and ends at the first key with another prefix.
 */
#include "bosquet/prefix_scan.h"

namespace bosquet {
std::vector<std::uint32_t> ids_with_prefix(const lmdb::Txn& txn, lmdb::Dbi db, std::uint16_t index, NodeMode mode) {
  std::vector<std::uint32_t> ids;
  for_each_with_prefix(txn, db, index, mode, [&](const IndexKey& key, Bytes) { ids.push_back(key.item); });
  return ids;
}

std::vector<std::uint32_t> take_ids_with_prefix(lmdb::Txn& txn, lmdb::Dbi db, std::uint16_t index, NodeMode mode) {
  const KeyBytes start = encode_key({index, mode, 0});
  std::vector<std::uint32_t> ids;
  lmdb::Cursor cursor(txn, db);
  for (auto entry = cursor.seek(start); entry && has_key_prefix(entry->key, start); entry = cursor.next()) {
    // The id is decoded before the delete, since LMDB keeps returned key memory valid only until
    // the next write.
    ids.push_back(decode_key(entry->key).item);
    cursor.del();
  }
  return ids;
}

std::optional<IndexKey> first_with_prefix(const lmdb::Txn& txn, lmdb::Dbi db, std::uint16_t index, NodeMode mode) {
  const KeyBytes start = encode_key({index, mode, 0});
  lmdb::Cursor cursor(txn, db);
  auto entry = cursor.seek(start);
  // With no matching entry, the seek can still land on a later key of another mode or index.
  if (!entry || !has_key_prefix(entry->key, start)) return std::nullopt;
  return decode_key(entry->key);
}

}  // namespace bosquet
