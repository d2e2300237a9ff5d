/*
 * Appends compressed blocks to a store file and records a checkpoint for each, either from fresh
 * blocks or by copying another store. The running document id and the output position tie the two
 * together, so bytes are written before their checkpoint is registered. close comes last and adds
 * the skip index and the footer.
 */
#include "store_compressor.h"

#include <limits>

#include "block_compression.h"
#include "kerrix/store/store_reader.h"
#include "kerrix_common/fatal.h"
#include "kerrix_common/io_error.h"

namespace kerrix {

void StoreCompressor::compress_block_and_write(std::span<const uint8_t> block, uint32_t num_docs) {
  if (num_docs == 0) kerrix_common::fatal("assertion failed: num_docs_in_block > 0");
  store_internal::compress_block(compressor_, block, intermediary_);
  const uint64_t start = output_.written_bytes();
  output_.write_all(intermediary_);
  // The end position is read after the write, so the range covers the compressed size.
  register_checkpoint({first_doc_in_block_, first_doc_in_block_ + num_docs, start, output_.written_bytes()});
}

void StoreCompressor::stack_reader(const StoreReader& reader) {
  // Both shifts are taken before anything is appended, since the steps below change them. After
  // 500 bytes and 20 documents, a checkpoint for documents 0-5 at bytes 0-80 becomes 20-25 at
  // 500-580.
  const uint64_t byte_shift = output_.written_bytes();
  const uint32_t doc_shift = first_doc_in_block_;
  const std::vector<Checkpoint> checkpoints = reader.skip_index().checkpoints();
  Checkpoint previous{0, 0, 0, 0};
  for (const Checkpoint& checkpoint : checkpoints) {
    if (!checkpoint.follows(previous)) {
      throw kerrix_common::IoError(kerrix_common::IoErrorKind::InvalidData,
                                   "the stacked doc store's checkpoints do not follow each other");
    }
    previous = checkpoint;
  }
  // The checks finish before the first write, so a refused store leaves the output untouched. The
  // sum is made in 64 bits so that it cannot wrap.
  if (previous.byte_end != reader.block_area().len() ||
      uint64_t{doc_shift} + previous.doc_end > std::numeric_limits<uint32_t>::max()) {
    throw kerrix_common::IoError(kerrix_common::IoErrorKind::InvalidData,
                                 "the stacked doc store's checkpoints do not cover its blocks");
  }
  // Blocks are copied still compressed and the footer names one compressor, so the other store
  // must use the same one.
  output_.write_all(reader.block_area().read_bytes().as_slice());
  for (const Checkpoint& checkpoint : checkpoints) {
    register_checkpoint({checkpoint.doc_start + doc_shift, checkpoint.doc_end + doc_shift,
                         checkpoint.byte_start + byte_shift, checkpoint.byte_end + byte_shift});
  }
}

void StoreCompressor::close() && {
  // Taken before the index is written, because the footer has to point to its start.
  const uint64_t skip_index_offset = output_.written_bytes();
  std::move(skip_index_).write(output_);
  DocStoreFooter{skip_index_offset, compressor_}.serialize(output_);
  output_.flush();
  std::move(output_).finish().terminate();
}

void StoreCompressor::register_checkpoint(const Checkpoint& checkpoint) {
  // The next block starts where this one ends, which keeps the checkpoints contiguous as the skip
  // index demands.
  first_doc_in_block_ = checkpoint.doc_end;
  skip_index_.insert(checkpoint);
}

}  // namespace kerrix
