/*
 * Reads documents back from a doc store laid out as block area, skip index and fixed-size footer.
 * Opening works backwards from the footer and checks that the indexed blocks fill the block area,
 * without reading the blocks. A lookup seeks the document's checkpoint, fetches the decompressed
 * block through an optional LRU cache and slices the document out by the offset table at the
 * block's end. The iterator goes through the same block reads in order, but hands back read errors
 * as values, so one bad block does not end the scan.
 */
#include "kerrix/store/store_reader.h"

#include <fmt/format.h>

#include <list>
#include <mutex>
#include <unordered_map>

#include "block_compression.h"
#include "kerrix_common/endian.h"
#include "kerrix_common/io_error.h"

namespace kerrix {
namespace {

using kerrix_common::IoError;
using kerrix_common::IoErrorKind;
using kerrix_common::OwnedBytes;

KerrixError corruption(std::string comment) {
  return KerrixError::data_corruption(DataCorruption::comment_only(std::move(comment)));
}

// The count is the last four bytes of a block. Callers rely on the length check here when they
// subtract 4 from the block length.
uint32_t block_num_docs(const OwnedBytes& block) {
  if (block.len() < 4) throw corruption(fmt::format("doc store block of {} bytes has no document count", block.len()));
  return kerrix_common::load_u32_le(block.data() + block.len() - 4);
}

}  // namespace

// Least recently used first in `order`; `entries` points into it.
class StoreReader::BlockCache {
 public:
  explicit BlockCache(size_t capacity) : capacity_(capacity) {}

  std::optional<OwnedBytes> get(uint64_t offset) {
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(offset);
    if (found == entries_.end()) return std::nullopt;
    // A hit moves to the back, so the front stays the next to be evicted. splice relinks the node
    // and leaves the iterators in `entries_` valid.
    order_.splice(order_.end(), order_, found->second);
    return found->second->second;
  }

  void put(uint64_t offset, OwnedBytes block) {
    std::lock_guard lock(mutex_);
    // The lock is not held while a block is read, so two threads can miss the same block and both
    // put it. The second put then replaces the value instead of adding another node.
    if (const auto found = entries_.find(offset); found != entries_.end()) {
      found->second->second = std::move(block);
      order_.splice(order_.end(), order_, found->second);
      return;
    }
    if (entries_.size() >= capacity_) {
      // The map entry goes first, because its key is read from the list node that pop_front
      // destroys.
      entries_.erase(order_.front().first);
      order_.pop_front();
    }
    order_.emplace_back(offset, std::move(block));
    entries_.emplace(offset, std::prev(order_.end()));
  }

 private:
  const size_t capacity_;
  std::mutex mutex_;
  std::list<std::pair<uint64_t, OwnedBytes>> order_;
  std::unordered_map<uint64_t, std::list<std::pair<uint64_t, OwnedBytes>>::iterator> entries_;
};

void DocStoreFooter::serialize(kerrix_common::ByteWriter& out) const {
  // Version in bytes 0..4, skip index offset in 4..12, compressor id at 12; whatever follows stays
  // zero and is not looked at by deserialize.
  uint8_t bytes[SIZE_IN_BYTES] = {};
  kerrix_common::store_le<uint32_t>(bytes, kVersion);
  kerrix_common::store_le<uint64_t>(bytes + 4, skip_index_offset);
  bytes[12] = static_cast<uint8_t>(compressor);
  out.write_all(std::span<const uint8_t>(bytes, SIZE_IN_BYTES));
}

DocStoreFooter DocStoreFooter::deserialize(const OwnedBytes& bytes) {
  const uint32_t version = kerrix_common::load_u32_le(bytes.data());
  if (version != kVersion) {
    throw IoError(IoErrorKind::InvalidData,
                  fmt::format("actual doc store version: {}, expected: {}", version, kVersion));
  }
  const uint8_t id = bytes[12];
  if (id > static_cast<uint8_t>(Compressor::Lz4)) {
    throw IoError(IoErrorKind::InvalidData, fmt::format("unknown compressor id {}", id));
  }
  return {kerrix_common::load_le<uint64_t>(bytes.data() + 4), static_cast<Compressor>(id)};
}

// Finds the byte range of the document at `position` in a decompressed block: the documents, a u32
// start offset for each, then the u32 count. With documents of 5, 0 and 7 bytes the block is 28
// bytes long and the table starts at 28 - 4 - 12 = 12; position 1 gives 5..5 and position 2 gives
// 5..12.
std::pair<size_t, size_t> block_read_index(const OwnedBytes& block, size_t position) {
  const uint32_t num_docs = block_num_docs(block);
  if (position > num_docs) throw KerrixError::internal_error("Attempted to read doc from wrong block");
  if (position == num_docs) throw KerrixError::io(kerrix_common::unexpected_eof());
  // Widened to 64 bits because a damaged count near 2^32 would wrap in 32-bit arithmetic and pass
  // the check below.
  const uint64_t table_len = 4 * uint64_t{num_docs};
  if (table_len > block.len() - 4) {
    throw corruption(fmt::format("doc store block of {} bytes cannot hold {} document offsets", block.len(), num_docs));
  }
  const size_t table = block.len() - 4 - table_len;
  const auto offset = [&](size_t index) -> size_t {
    // The last document has no successor in the table, so it ends where the table begins.
    return index == num_docs ? table : kerrix_common::load_u32_le(block.data() + table + 4 * index);
  };
  const size_t start = offset(position);
  const size_t end = offset(position + 1);
  if (start > end || end > table) {
    throw corruption(fmt::format("doc store block offsets {}..{} do not fit its {} document bytes", start, end, table));
  }
  return {start, end};
}

StoreReader::StoreReader(Compressor decompressor, kerrix_common::FileSlice block_area, SkipIndex skip_index,
                         size_t cache_num_blocks)
    : decompressor_(decompressor),
      block_area_(std::move(block_area)),
      skip_index_(std::move(skip_index)),
      cache_(cache_num_blocks == 0 ? nullptr : std::make_unique<BlockCache>(cache_num_blocks)),
      hits_(std::make_unique<std::atomic<size_t>>(0)),
      misses_(std::make_unique<std::atomic<size_t>>(0)) {}

// Defaulted here, where BlockCache is a complete type, as destroying the unique_ptr to it
// requires.
StoreReader::StoreReader(StoreReader&&) noexcept = default;
StoreReader& StoreReader::operator=(StoreReader&&) noexcept = default;
StoreReader::~StoreReader() = default;

StoreReader StoreReader::open(const kerrix_common::FileSlice& store, size_t cache_num_blocks) {
  if (store.len() < DocStoreFooter::SIZE_IN_BYTES) {
    throw IoError(IoErrorKind::UnexpectedEof,
                  fmt::format("File corrupted. The file is smaller than Footer::SIZE_IN_BYTES (len={}).", store.len()));
  }
  const auto [body, footer_slice] = store.split_off_tail(DocStoreFooter::SIZE_IN_BYTES);
  const DocStoreFooter footer = DocStoreFooter::deserialize(footer_slice.read_bytes());
  if (footer.skip_index_offset > body.len()) {
    throw IoError(IoErrorKind::InvalidData,
                  fmt::format("doc store skip index offset {} beyond the {} bytes of the file",
                              footer.skip_index_offset, body.len()));
  }
  const auto [blocks, skip_bytes] = body.split(static_cast<size_t>(footer.skip_index_offset));
  SkipIndex skip_index = SkipIndex::open(skip_bytes.read_bytes());
  // The bottom layer must tile the block area from its start, so that no lookup reads
  // outside it.
  Checkpoint previous{0, 0, 0, 0};
  for (const Checkpoint& checkpoint : skip_index.checkpoints()) {
    // Empty doc ranges are refused too: the iterator advances by one checkpoint at a time and
    // counts on each holding a document.
    if (!checkpoint.follows(previous) || checkpoint.doc_end <= checkpoint.doc_start) {
      throw IoError(IoErrorKind::InvalidData, "doc store skip index corrupted: blocks do not follow each other");
    }
    previous = checkpoint;
  }
  if (previous.byte_end != blocks.len()) {
    throw IoError(IoErrorKind::InvalidData,
                  fmt::format("doc store skip index covers {} of its {} block bytes", previous.byte_end, blocks.len()));
  }
  return StoreReader(footer.compressor, blocks, std::move(skip_index), cache_num_blocks);
}

// Blocks are cached under their start offset. A read without a cache counts as a miss, and so does
// one that fails afterwards.
OwnedBytes StoreReader::read_block(const Checkpoint& checkpoint) const {
  if (cache_) {
    if (std::optional<OwnedBytes> cached = cache_->get(checkpoint.byte_start)) {
      hits_->fetch_add(1, std::memory_order_relaxed);
      return std::move(*cached);
    }
  }
  misses_->fetch_add(1, std::memory_order_relaxed);
  if (checkpoint.byte_start > checkpoint.byte_end || checkpoint.byte_end > block_area_.len()) {
    throw IoError(IoErrorKind::InvalidData, "doc store checkpoint beyond the block area");
  }
  const OwnedBytes stored = block_area_.read_bytes_slice(checkpoint.byte_start, checkpoint.byte_end);
  OwnedBytes block(store_internal::decompress_block(decompressor_, stored.as_slice()));
  if (cache_) cache_->put(checkpoint.byte_start, block);
  return block;
}

OwnedBytes StoreReader::get_document_bytes(uint32_t doc) const {
  std::optional<Checkpoint> checkpoint;
  try {
    checkpoint = skip_index_.seek(doc);
  } catch (const IoError& error) {
    throw corruption(error.message());
  }
  // A store without documents has no block; its start checkpoint names none.
  if (!checkpoint || checkpoint->byte_end == checkpoint->byte_start) {
    throw KerrixError::invalid_argument(fmt::format("Failed to lookup Doc #{}.", doc));
  }
  const OwnedBytes block = convert_errors([&] { return read_block(*checkpoint); });
  // Ties the count in the block to the index, so that the position computed below lies inside the
  // offset table.
  if (block_num_docs(block) != checkpoint->doc_end - checkpoint->doc_start) {
    throw corruption("doc store block does not hold the documents of its checkpoint");
  }
  // Document 130 in a checkpoint for 100..150 is at position 30.
  const auto [start, end] = block_read_index(block, doc - checkpoint->doc_start);
  return block.slice(start, end);
}

// Keeps plain pointers to the reader and the bitset, so both must outlive the iterator. The first
// block is loaded here because next loads one only when it moves to another checkpoint.
StoreReader::RawDocuments::RawDocuments(const StoreReader& reader, const AliveBitSet* alive)
    : reader_(&reader), alive_(alive), checkpoints_(reader.skip_index().checkpoints()) {
  num_docs_ = checkpoints_.empty() ? 0 : checkpoints_.back().doc_end;
  if (!checkpoints_.empty()) load_block();
}

void StoreReader::RawDocuments::load_block() {
  try {
    block_ = reader_->read_block(checkpoints_[checkpoint_]);
  } catch (const IoError& error) {
    // The failure is kept in place of the block, and next reports it for each live document of
    // this checkpoint before going on.
    block_ = error.kind();
  }
}

// Skipped documents advance both counters through the loop header; a returned one advances them by
// hand, since the return bypasses that step. With checkpoints 0..2 and 2..5, document 2 moves to
// the second checkpoint and restarts at position 0.
std::optional<StoreReader::RawDocument> StoreReader::RawDocuments::next() {
  for (; doc_ < num_docs_; ++doc_, ++position_) {
    if (checkpoint_ < checkpoints_.size() && doc_ >= checkpoints_[checkpoint_].doc_end) {
      ++checkpoint_;
      position_ = 0;
      if (checkpoint_ < checkpoints_.size()) load_block();
    }
    // Documents past the bitset's capacity count as alive.
    if (alive_ != nullptr && doc_ < alive_->capacity() && alive_->is_deleted(doc_)) continue;
    ++doc_;
    const size_t position = position_++;
    if (checkpoint_ >= checkpoints_.size()) {
      return corruption("the current checkpoint in the doc store iterator is none, this should never happen");
    }
    if (const auto* kind = std::get_if<IoErrorKind>(&block_)) {
      return KerrixError::io(IoError(*kind, "error when reading block in doc store"));
    }
    const OwnedBytes& block = std::get<OwnedBytes>(block_);
    try {
      const auto [start, end] = block_read_index(block, position);
      return block.slice(start, end);
    } catch (const KerrixError& error) {
      return error;
    }
  }
  return std::nullopt;
}

}  // namespace kerrix
