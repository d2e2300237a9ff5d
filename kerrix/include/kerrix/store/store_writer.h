// Writes the ".store" file of a segment (docs/kerrix_store_format.md): documents in their
// stored form are packed into blocks of about `block_size` bytes, each compressed (LZ4 or
// none) and appended, then a skip index and a 28-byte footer. With the dedicated-thread
// flag the blocks are compressed and written on a "docstore-compressor-thread" that takes
// them from a channel of 3 messages.
//
//   StoreWriter writer = StoreWriter::create(segment.open_write(SegmentComponent::Store),
//                                            Compressor::Lz4, 16384, true);
//   writer.store(document, schema);
//   std::move(writer).close();
//
// I/O failures throw IoError; in dedicated mode a failure of the thread surfaces at the next
// block sent or at `close`. After a failure the writer is not used again. A writer dropped
// without `close` leaves the file unfinished (dedicated mode: the thread finishes it on its
// own). Thread safety: a writer belongs to one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "kerrix/directory/terminating_write.h"
#include "kerrix/index/index_meta.h"
#include "kerrix/schema/schema.h"
#include "kerrix/schema/value.h"

namespace kerrix {

class StoreReader;
class StoreCompressor;

class StoreWriter {
 public:
  // A block size of 2^31 bytes or more: KerrixError InvalidArgument. A compressor thread
  // that cannot be started: IoError.
  [[nodiscard]] static StoreWriter create(WritePtr output, Compressor compressor, size_t block_size,
                                          bool dedicated_thread);
  StoreWriter(StoreWriter&&) noexcept;
  StoreWriter& operator=(StoreWriter&&) = delete;
  ~StoreWriter();

  // Appends the stored form of `document` (its stored fields).
  void store(const OwnedDocument& document, const Schema& schema);
  // Appends a document already in stored form (never empty).
  void store_bytes(std::span<const uint8_t> document);
  // Appends every block of `reader` unchanged; its documents take the next ids.
  void stack(StoreReader reader);
  // Writes the last block, the skip index and the footer and terminates the file.
  void close() &&;

  // Bytes reserved by the current block and its document offsets (capacities).
  [[nodiscard]] size_t mem_usage() const {
    return current_block_.capacity() + sizeof(uint32_t) * doc_offsets_.capacity();
  }
  // Bytes written into them (lengths).
  [[nodiscard]] size_t used_bytes() const { return current_block_.size() + sizeof(uint32_t) * doc_offsets_.size(); }

 private:
  struct CompressorThread;
  StoreWriter(size_t block_size, std::unique_ptr<StoreCompressor> compressor, std::unique_ptr<CompressorThread> thread);
  void document_added();
  void send_current_block();

  std::vector<uint8_t> current_block_;
  std::vector<uint32_t> doc_offsets_;
  size_t block_size_;
  std::unique_ptr<StoreCompressor> compressor_;  // same-thread mode
  std::unique_ptr<CompressorThread> thread_;     // dedicated mode
};

}  // namespace kerrix
