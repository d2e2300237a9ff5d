// Stores written into memory for the document-store tests.
#pragma once

#include <memory>
#include <random>
#include <vector>

#include "directory/test_writers.h"
#include "kerrix/store/store_reader.h"
#include "kerrix/store/store_writer.h"

namespace kerrix::testing {

using Bytes = std::vector<uint8_t>;

struct StoreOptions {
  Compressor compressor = Compressor::Lz4;
  size_t block_size = 16384;
  bool dedicated_thread = false;
};

// The sink is shared with the caller, who can still read the bytes, the failure setting and the
// termination count after the writer is gone.
inline StoreWriter memory_store_writer(const std::shared_ptr<MemoryWriter::Sink>& sink, const StoreOptions& options) {
  return StoreWriter::create(WritePtr(std::make_unique<MemoryWriter>(sink)), options.compressor, options.block_size,
                             options.dedicated_thread);
}

// The bytes of a closed store holding `documents`.
inline Bytes write_store(const std::vector<Bytes>& documents, const StoreOptions& options = {}) {
  auto sink = std::make_shared<MemoryWriter::Sink>();
  StoreWriter writer = memory_store_writer(sink, options);
  for (const Bytes& document : documents) writer.store_bytes(document);
  // Closing consumes the writer. The bytes are complete only afterwards, because the last partial
  // block, the skip index and the footer are written at this point.
  std::move(writer).close();
  return sink->bytes;
}

// By default no blocks are cached, so each lookup reads its block again.
inline StoreReader open_store(const Bytes& bytes, size_t cache_num_blocks = 0) {
  return StoreReader::open(kerrix_common::FileSlice::from_bytes(bytes), cache_num_blocks);
}

inline Bytes to_vector(const kerrix_common::OwnedBytes& bytes) {
  return {bytes.data(), bytes.data() + bytes.len()};
}

// `count` documents of `size` bytes, each filled with its own number.
inline std::vector<Bytes> numbered_documents(size_t count, size_t size) {
  std::vector<Bytes> documents;
  // The number is cut to one byte, so documents 256 apart would be identical; tests that tell
  // documents apart need fewer.
  for (size_t i = 0; i < count; ++i) documents.emplace_back(size, static_cast<uint8_t>(i));
  return documents;
}

// Compressible random text of the given length.
inline Bytes random_document(std::mt19937& rng, size_t len) {
  static constexpr char kWords[] = "fn let mut self impl struct return match ";
  Bytes out(len);
  // About a quarter of the bytes are fully random, the others letters from the text. It has 41
  // characters, so an index below 40 stays clear of the terminator.
  for (auto& byte : out) byte = rng() % 4 == 0 ? static_cast<uint8_t>(rng()) : static_cast<uint8_t>(kWords[rng() % 40]);
  return out;
}

}  // namespace kerrix::testing
