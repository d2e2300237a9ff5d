// The block-address store of a table's index: the addresses of all blocks in groups of 128.
// Each group keeps a 36-byte BlockGroupMeta (the group's first block and a line fitted
// through its starts and first ordinals) and bit-packs every block's deviation from the
// line.
//
//   BlockAddrStoreWriter writer;
//   for (const BlockAddress& address : addresses) writer.write_block_meta(address);
//   kerrix_common::VecWriter out;
//   writer.serialize(out);
//   BlockAddrStore store = BlockAddrStore::open(kerrix_common::OwnedBytes(std::move(out).take()));
//   store.get(3);                        // addresses[3]
//   store.binary_search_ord(ordinal);    // (block, address) of the block holding it
//
// Format: docs/kerrix-sstable.md. `open` checks every group against the bytes, so lookups
// never read outside them. A store is immutable and may be shared between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "kerrix_common/byte_writer.h"
#include "kerrix_common/owned_bytes.h"
#include "kerrix_sstable/block_address.h"

namespace kerrix_sstable {

inline constexpr uint64_t kBlocksPerGroup = 128;

struct BlockGroupMeta {
  static constexpr size_t kSerializedLen = 36;

  // Where the group's entries start in the entries part.
  uint64_t entries_offset = 0;
  uint64_t reference_start = 0;
  uint64_t reference_ordinal = 0;
  uint32_t start_slope = 0;
  uint32_t ordinal_slope = 0;
  uint8_t ordinal_width = 0;
  uint8_t start_width = 0;
  // k - 1 for a group of k blocks.
  uint16_t block_count_minus_one = 0;

  void serialize(std::vector<uint8_t>& out) const;
  // From the first kSerializedLen bytes of `bytes`, which the caller has checked.
  [[nodiscard]] static BlockGroupMeta deserialize(std::span<const uint8_t> bytes);

  // Bytes the group's entries take.
  [[nodiscard]] uint64_t entries_len() const;
  // The address of the block at inner position `inner`, decoded from the group's entries
  // (starting at its entries offset); none past the group's blocks or the entries.
  [[nodiscard]] std::optional<BlockAddress> block_address(std::span<const uint8_t> entries, uint64_t inner) const;
  // The first ordinal of the block at inner position 1 <= inner < k, without its start and end.
  [[nodiscard]] uint64_t first_ordinal(std::span<const uint8_t> entries, uint64_t inner) const;

  friend bool operator==(const BlockGroupMeta&, const BlockGroupMeta&) = default;
};

class BlockAddrStoreWriter {
 public:
  BlockAddrStoreWriter() { pending_.reserve(kBlocksPerGroup); }

  // Appends the next block's address; a full group of 128 is flushed.
  void write_block_meta(const BlockAddress& address);
  // Turns the pending addresses into one group; nothing when none is pending.
  void flush_block();
  // Flushes the pending group, then writes u64 M, the M bytes of metas and the entries.
  void serialize(kerrix_common::ByteWriter& out);

 private:
  std::vector<uint8_t> metas_;
  kerrix_common::VecWriter entries_;
  std::vector<BlockAddress> pending_;
};

class BlockAddrStore {
 public:
  // Throws corruption_error() when the bytes hold no meta length, metas beyond the bytes,
  // no group, or a group whose entries or widths (above 56 bits) lie outside the entries.
  [[nodiscard]] static BlockAddrStore open(kerrix_common::OwnedBytes store);

  [[nodiscard]] uint64_t num_groups() const { return metas_.len() / BlockGroupMeta::kSerializedLen; }
  [[nodiscard]] BlockGroupMeta group_meta(uint64_t group) const;

  // The address of block `block`; none at or past the stored blocks.
  [[nodiscard]] std::optional<BlockAddress> get(uint64_t block) const;
  // The last block whose first ordinal is at most `ordinal` (the first block when there is
  // none), with its address. An ordinal past the last key gives the last block.
  [[nodiscard]] std::pair<uint64_t, BlockAddress> binary_search_ord(uint64_t ordinal) const;

 private:
  BlockAddrStore(kerrix_common::OwnedBytes metas, kerrix_common::OwnedBytes entries)
      : metas_(std::move(metas)), entries_(std::move(entries)) {}
  [[nodiscard]] std::span<const uint8_t> entries_of(const BlockGroupMeta& meta) const;

  kerrix_common::OwnedBytes metas_;
  kerrix_common::OwnedBytes entries_;
};

}  // namespace kerrix_sstable
