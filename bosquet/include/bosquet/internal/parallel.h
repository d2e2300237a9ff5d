// The machinery shared by the tree-building tasks of one `Writer::build`: the lock-free
// allocator of tree-node ids, the per-tree temporary node files and the read-only
// snapshots of the stored items and tree nodes. Internal to bosquet; tests may use it.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "bosquet/bytes.h"
#include "bosquet/lmdb.h"
#include "bosquet/node.h"

namespace bosquet::internal {

// Hands out tree-node ids to concurrent tasks: first the free ids below the highest id in
// use, in ascending order, then fresh ids above it. Every member is atomic; no lock.
class ConcurrentNodeIds {
 public:
  // `in_use`: the stored tree-node ids, ascending.
  explicit ConcurrentNodeIds(std::span<const std::uint32_t> in_use);

  // A free id; throws `DatabaseFull` once 2^32 ids would be in use.
  std::uint32_t next();
  // Ids in use: those given at construction plus every id handed out since.
  [[nodiscard]] std::uint64_t used() const { return used_.load(std::memory_order_relaxed); }

 private:
  std::vector<std::uint32_t> available_;
  std::atomic<std::uint64_t> used_;
  std::atomic<std::uint64_t> current_;
  std::atomic<std::uint64_t> select_index_{0};
  std::atomic<bool> look_into_available_;
};

// The nodes of one tree under construction, appended to an anonymous temporary file
// (which the system deletes once closed) and mapped read-only when finished.
class TempNodeFile {
 public:
  // Creates the file in the temporary folder; throws `Io`.
  TempNodeFile();
  TempNodeFile(TempNodeFile&& other) noexcept;
  TempNodeFile& operator=(TempNodeFile&& other) noexcept;
  TempNodeFile(const TempNodeFile&) = delete;
  ~TempNodeFile();

  // Appends the node `bytes` under tree-node `id`; throws `Io`, or `DatabaseFull` for the
  // id 0xFFFFFFFF, which is never stored.
  void put(std::uint32_t id, Bytes bytes);
  // Records that the tree no longer uses tree-node `id`.
  void remove(std::uint32_t id) { removed_.push_back(id); }
  // Flushes the buffer and maps the file; throws `Io`.
  void finish();

  [[nodiscard]] std::size_t size() const { return ids_.size(); }
  [[nodiscard]] std::uint32_t id(std::size_t i) const { return ids_[i]; }
  // Node i's bytes; only after `finish`.
  [[nodiscard]] Bytes node(std::size_t i) const;
  // The removed ids, ascending.
  [[nodiscard]] std::vector<std::uint32_t> removed() const;

 private:
  void flush();
  void release() noexcept;

  int fd_ = -1;
  ByteBuffer buffer_;
  std::vector<std::uint64_t> bounds_{0};
  std::vector<std::uint32_t> ids_;
  std::vector<std::uint32_t> removed_;
  std::uint8_t* map_ = nullptr;
  std::size_t map_size_ = 0;
};

// Every stored item's leaf, borrowed from the transaction's memory map.
class LeafSnapshot {
 public:
  LeafSnapshot(const lmdb::Txn& txn, lmdb::Dbi db, std::uint16_t index, std::span<const std::uint32_t> items);

  // The leaf of `item`, or null when the item is not stored.
  [[nodiscard]] const LeafNode* get(std::uint32_t item) const;

 private:
  bool dense_;
  std::vector<LeafNode> by_id_;
  std::vector<std::uint8_t> present_;
  std::unordered_map<std::uint32_t, LeafNode> sparse_;
};

// Every stored tree node's bytes, borrowed from the transaction's memory map.
class TreeNodeSnapshot {
 public:
  TreeNodeSnapshot(const lmdb::Txn& txn, lmdb::Dbi db, std::uint16_t index, std::size_t count);

  [[nodiscard]] std::optional<Bytes> get(std::uint32_t id) const;

 private:
  std::unordered_map<std::uint32_t, Bytes> nodes_;
};

}  // namespace bosquet::internal
