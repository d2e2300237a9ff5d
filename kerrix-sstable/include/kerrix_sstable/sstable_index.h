// The block index of an opened table: which block can hold a key, where a block lies, and
// which block holds a term ordinal. Three forms, chosen when the table is opened:
//
// - sstable_index_v2::SSTableIndex: the list of (index key, address) of version 2 tables,
//   stored in the table's own block format (read only);
// - SSTableIndexV3: a transducer from each block's index key to its block ordinal, and the
//   BlockAddrStore of the block addresses;
// - SingleBlockIndex: version 3 tables of fewer than two blocks store no index.
//
//   sstable_index_v3::SSTableIndex index = SSTableIndexV3::load(bytes, map_len);
//   std::optional<uint64_t> block = index.locate_with_key("get_name");
//   std::optional<BlockAddress> address = index.get_block(*block);
//
// Format: docs/kerrix-sstable.md. Loading checks the bytes and throws corruption_error();
// lookups on a transducer that turns out damaged throw it too. An index is immutable and
// may be shared between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "kerrix_common/owned_bytes.h"
#include "kerrix_fst/fst.h"
#include "kerrix_sstable/block_addr_store.h"
#include "kerrix_sstable/block_address.h"

namespace kerrix_sstable {

namespace sstable_index_v2 {

class SSTableIndex {
 public:
  // Reads the whole index region. Throws the block reader's errors and corruption_error()
  // for a value section or key that does not decode, or a block with more keys than values.
  [[nodiscard]] static SSTableIndex load(kerrix_common::OwnedBytes region);
  explicit SSTableIndex(std::vector<BlockIndexEntry> entries) : entries_(std::move(entries)) {}

  // The position of the first entry whose index key is not below `key`; none past the last.
  [[nodiscard]] std::optional<uint64_t> locate_with_key(std::string_view key) const;
  [[nodiscard]] std::optional<BlockAddress> get_block_with_key(std::string_view key) const;
  [[nodiscard]] std::optional<BlockAddress> get_block(uint64_t block) const;
  // The entry with that first ordinal, else the one before the insertion point.
  [[nodiscard]] uint64_t locate_with_ord(uint64_t ordinal) const;

  [[nodiscard]] const std::vector<BlockIndexEntry>& entries() const { return entries_; }

 private:
  std::vector<BlockIndexEntry> entries_;
};

}  // namespace sstable_index_v2

class SSTableIndexV3 {
 public:
  // `bytes` is the index region without its trailing map length; the key map is its first
  // `map_len` bytes and the block-address store the rest.
  [[nodiscard]] static SSTableIndexV3 load(kerrix_common::OwnedBytes bytes, uint64_t map_len);

  // The ordinal of the first block whose index key is not below `key`; none when every
  // index key is below it.
  [[nodiscard]] std::optional<uint64_t> find_block_for_key(std::string_view key) const;
  [[nodiscard]] const BlockAddrStore& block_addr_store() const { return store_; }

 private:
  SSTableIndexV3(kerrix_fst::Fst keys, BlockAddrStore store) : keys_(std::move(keys)), store_(std::move(store)) {}

  kerrix_fst::Fst keys_;
  BlockAddrStore store_;
};

// The index of a table with at most one block: that block, whatever is asked.
struct SingleBlockIndex {
  BlockAddress block;
};

namespace sstable_index_v3 {

class SSTableIndex {
 public:
  using Variant = std::variant<sstable_index_v2::SSTableIndex, SSTableIndexV3, SingleBlockIndex>;
  explicit SSTableIndex(Variant index) : index_(std::move(index)) {}

  [[nodiscard]] std::optional<uint64_t> locate_with_key(std::string_view key) const;
  [[nodiscard]] std::optional<BlockAddress> get_block(uint64_t block) const;
  [[nodiscard]] std::optional<BlockAddress> get_block_with_key(std::string_view key) const;
  [[nodiscard]] uint64_t locate_with_ord(uint64_t ordinal) const;

  [[nodiscard]] const Variant& variant() const { return index_; }

 private:
  Variant index_;
};

}  // namespace sstable_index_v3

}  // namespace kerrix_sstable
