// Random and sequential access to the stored documents of one segment's ".store" file
// (docs/kerrix_store_format.md). Blocks are decompressed whole and kept in a
// least-recently-used cache; a document's bytes are a view of its cached block.
//
//   StoreReader reader = StoreReader::open(segment.open_read(SegmentComponent::Store), 100);
//   OwnedBytes doc = reader.get_document_bytes(7);
//   for (auto& item : reader.iter_raw(alive)) { ... }   // alive documents, in id order
//
// Thread safety: every operation may run on many threads at once; the cache is guarded by a
// lock held only for lookups and insertions, the hit and miss counters are atomic.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "kerrix/fastfield/alive_bitset.h"
#include "kerrix/index/index_meta.h"
#include "kerrix/kerrix_error.h"
#include "kerrix/store/skip_index.h"
#include "kerrix_common/file_slice.h"
#include "kerrix_common/owned_bytes.h"

namespace kerrix {

// The 28 bytes at the end of a store: version 1, the skip index offset, the compressor id,
// 15 zero bytes.
struct DocStoreFooter {
  static constexpr size_t SIZE_IN_BYTES = 28;
  static constexpr uint32_t kVersion = 1;
  uint64_t skip_index_offset = 0;
  Compressor compressor = Compressor::None;

  void serialize(kerrix_common::ByteWriter& out) const;
  // Throws IoError InvalidData for a version other than 1 or an unknown compressor id.
  [[nodiscard]] static DocStoreFooter deserialize(const kerrix_common::OwnedBytes& bytes);
};

// The byte range [start, end) of the document at `position` of a decompressed block. A
// block shorter than 4 bytes or whose offset table does not fit or decreases:
// DataCorruption; a position at the document count: IoError (unexpected end); beyond it:
// InternalError "Attempted to read doc from wrong block".
[[nodiscard]] std::pair<size_t, size_t> block_read_index(const kerrix_common::OwnedBytes& block, size_t position);

class StoreReader {
 public:
  // `store` is the file without its managed footer; `cache_num_blocks` 0 disables the cache.
  // Throws IoError: UnexpectedEof for a file shorter than the footer, InvalidData for a bad
  // footer or skip index, the file's read errors.
  [[nodiscard]] static StoreReader open(const kerrix_common::FileSlice& store, size_t cache_num_blocks);

  StoreReader(StoreReader&&) noexcept;
  StoreReader& operator=(StoreReader&&) noexcept;
  ~StoreReader();

  // Throws KerrixError: InvalidArgument "Failed to lookup Doc #<doc>." for a document the
  // store does not hold, IoError for an unreadable block, DataCorruption for a bad block or
  // skip index.
  [[nodiscard]] kerrix_common::OwnedBytes get_document_bytes(uint32_t doc) const;
  // The decompressed block of a bottom-layer checkpoint. Throws IoError.
  [[nodiscard]] kerrix_common::OwnedBytes read_block(const Checkpoint& checkpoint) const;

  using RawDocument = std::variant<kerrix_common::OwnedBytes, KerrixError>;
  // Walks the documents block by block; holds one block at a time. The reader and the alive
  // set must outlive it.
  class RawDocuments {
   public:
    // The next alive document's bytes, an error item for a document of an unreadable block
    // (the walk goes on), or nothing at the end.
    [[nodiscard]] std::optional<RawDocument> next();

   private:
    friend class StoreReader;
    RawDocuments(const StoreReader& reader, const AliveBitSet* alive);
    void load_block();

    const StoreReader* reader_;
    const AliveBitSet* alive_;
    std::vector<Checkpoint> checkpoints_;
    uint32_t num_docs_ = 0;
    uint32_t doc_ = 0;
    size_t checkpoint_ = 0;
    size_t position_ = 0;
    std::variant<kerrix_common::OwnedBytes, kerrix_common::IoErrorKind> block_;
  };
  // The bytes of every document alive in `alive` (all without it), in id order.
  [[nodiscard]] RawDocuments iter_raw(const AliveBitSet* alive = nullptr) const { return RawDocuments(*this, alive); }

  [[nodiscard]] Compressor decompressor() const { return decompressor_; }
  [[nodiscard]] const SkipIndex& skip_index() const { return skip_index_; }
  // The blocks: the file up to the skip index.
  [[nodiscard]] const kerrix_common::FileSlice& block_area() const { return block_area_; }
  [[nodiscard]] size_t cache_hits() const { return hits_->load(std::memory_order_relaxed); }
  [[nodiscard]] size_t cache_misses() const { return misses_->load(std::memory_order_relaxed); }

 private:
  class BlockCache;
  StoreReader(Compressor decompressor, kerrix_common::FileSlice block_area, SkipIndex skip_index,
              size_t cache_num_blocks);

  Compressor decompressor_;
  kerrix_common::FileSlice block_area_;
  SkipIndex skip_index_;
  std::unique_ptr<BlockCache> cache_;
  std::unique_ptr<std::atomic<size_t>> hits_;
  std::unique_ptr<std::atomic<size_t>> misses_;
};

}  // namespace kerrix
