// The compressing side of a store writer: compresses finished blocks, appends them to the
// file, keeps the skip index, and ends the file. Runs on the writer's thread or alone on
// the "docstore-compressor-thread".
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "kerrix/directory/terminating_write.h"
#include "kerrix/index/index_meta.h"
#include "kerrix/store/skip_index.h"
#include "kerrix_common/counting_writer.h"

namespace kerrix {

class StoreReader;

class StoreCompressor {
 public:
  StoreCompressor(WritePtr output, Compressor compressor) : output_(std::move(output)), compressor_(compressor) {}

  // Appends one uncompressed block of `num_docs` (at least 1) documents. Throws IoError.
  void compress_block_and_write(std::span<const uint8_t> block, uint32_t num_docs);
  // Appends the blocks of another store unchanged, its documents taking the next ids.
  // Throws IoError (InvalidData when its checkpoints do not tile its blocks).
  void stack_reader(const StoreReader& reader);
  // Skip index, footer, termination of the file. Throws IoError.
  void close() &&;

 private:
  void register_checkpoint(const Checkpoint& checkpoint);

  SkipIndexBuilder skip_index_;
  std::vector<uint8_t> intermediary_;
  kerrix_common::CountingWriter<WritePtr> output_;
  uint32_t first_doc_in_block_ = 0;
  Compressor compressor_;
};

}  // namespace kerrix
