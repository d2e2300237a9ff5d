// The skip index of a document store (docs/kerrix_store_format.md): layers of checkpoints,
// the bottom one naming every block's documents and bytes, each higher one summarising
// layer blocks of up to 8 checkpoints of the layer below.
//
//   SkipIndexBuilder builder;
//   builder.insert({{0, 10}, {0, 812}});
//   builder.write(out);                       // at close
//   SkipIndex index = SkipIndex::open(bytes);
//   std::optional<Checkpoint> block = index.seek(7);
//
// Reading throws IoError InvalidData for malformed bytes. Thread safety: a SkipIndex is
// immutable; builders belong to one thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "kerrix_common/byte_writer.h"
#include "kerrix_common/owned_bytes.h"

namespace kerrix {

// Documents [doc_start, doc_end) stored in bytes [byte_start, byte_end).
struct Checkpoint {
  uint32_t doc_start = 0;
  uint32_t doc_end = 0;
  uint64_t byte_start = 0;
  uint64_t byte_end = 0;

  // Starts where `previous` ends, in documents and in bytes.
  [[nodiscard]] bool follows(const Checkpoint& previous) const {
    return doc_start == previous.doc_end && byte_start == previous.byte_end;
  }
  bool operator==(const Checkpoint&) const = default;
};

// One layer under construction: its bytes and fewer than 8 pending checkpoints.
class LayerBuilder {
 public:
  // Writes the pending checkpoints as one layer block and returns the checkpoint covering
  // it (bytes relative to this layer); nothing when none is pending.
  std::optional<Checkpoint> flush_block();
  // Appends a checkpoint that follows the last pending one (fatal otherwise); true when the
  // layer now holds 8 and must be flushed.
  bool push(const Checkpoint& checkpoint);
  [[nodiscard]] const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  std::vector<Checkpoint> pending_;
};

class SkipIndexBuilder {
 public:
  static constexpr size_t kFanOut = 8;

  // Adds the next block's checkpoint; full layers cascade upwards.
  void insert(const Checkpoint& checkpoint);
  // Flushes every layer from the bottom up and writes the layer count, the cumulative end
  // offsets and the layers, top first. Throws the writer's IoError.
  void write(kerrix_common::ByteWriter& out) &&;

 private:
  std::vector<LayerBuilder> layers_;  // 0: bottom
};

// Reads the checkpoints of one layer from a byte offset on.
class LayerCursor {
 public:
  explicit LayerCursor(kerrix_common::OwnedBytes remaining) : remaining_(std::move(remaining)) {}
  // The next checkpoint, or nothing at the end of the layer. A layer block with a count of
  // 0 or above 8, ranges beyond u32 documents, or VInts running past the layer: IoError
  // InvalidData (a first byte offset running past the layer ends the cursor).
  std::optional<Checkpoint> next();

 private:
  void read_layer_block();

  kerrix_common::OwnedBytes remaining_;
  std::array<Checkpoint, SkipIndexBuilder::kFanOut> block_{};  // the current layer block
  size_t block_len_ = 0;
  size_t position_ = 0;
};

class SkipIndex {
 public:
  // The header (layer count and end offsets) must fit the bytes, with non-decreasing ends.
  [[nodiscard]] static SkipIndex open(kerrix_common::OwnedBytes bytes);

  // The bottom-layer checkpoint of the block holding `doc`, or nothing beyond the last
  // document. Without layers: the start checkpoint {docs [0, 1), bytes [0, 0)}.
  [[nodiscard]] std::optional<Checkpoint> seek(uint32_t doc) const;
  // Every checkpoint of the bottom layer, in order.
  [[nodiscard]] std::vector<Checkpoint> checkpoints() const;
  // Layers in file order: top first, bottom last.
  [[nodiscard]] const std::vector<kerrix_common::OwnedBytes>& layers() const { return layers_; }

 private:
  explicit SkipIndex(std::vector<kerrix_common::OwnedBytes> layers) : layers_(std::move(layers)) {}
  std::vector<kerrix_common::OwnedBytes> layers_;
};

}  // namespace kerrix
