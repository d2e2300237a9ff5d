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

// Lets the system drop the resident pages of the environment's memory map of its data file
// while a walk reads through it: every few MB read, and when the walk is done. LMDB maps the
// file shared and read-only and writes through the file, so these pages are always clean: a
// dropped page is read again from the file when touched, here or by any reader of the
// process. The pages a write transaction changed are on the heap, never dropped.
class ScannedPages {
 public:
  // Finds the map in /proc/self/maps; when it cannot, nothing is ever dropped.
  explicit ScannedPages(const lmdb::Txn& txn);
  ScannedPages(const ScannedPages&) = delete;
  ScannedPages& operator=(const ScannedPages&) = delete;
  ~ScannedPages() { release(); }

  // Counts `bytes` more read through the map.
  void read(std::size_t bytes);
  void release() noexcept;

 private:
  void* map_ = nullptr;
  std::size_t map_size_ = 0;
  std::size_t unreleased_ = 0;
};

// Every stored item's leaf, its vector copied out of the transaction's memory map into
// blocks of its own: there a vector takes its 4·d bytes, in the map about a whole B-tree
// page, which the scan lets the system drop as it goes.
class LeafSnapshot {
 public:
  LeafSnapshot(const lmdb::Txn& txn, lmdb::Dbi db, std::uint16_t index, std::span<const std::uint32_t> items);
  LeafSnapshot(const LeafSnapshot&) = delete;
  LeafSnapshot& operator=(const LeafSnapshot&) = delete;

  // The leaf of `item`, or null when the item is not stored.
  [[nodiscard]] const LeafNode* get(std::uint32_t item) const;

 private:
  // `leaf` with its vector copied into the blocks.
  LeafNode keep(const LeafNode& leaf);

  std::vector<ByteBuffer> blocks_;  // filled up to their reserved size, never reallocated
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
