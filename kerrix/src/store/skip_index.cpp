/*
 * Writes and searches a layered index from document ids to byte ranges of store blocks. The bottom
 * layer lists the store blocks; each group of up to kFanOut checkpoints is encoded as one layer
 * block, which the layer above describes with a single checkpoint. The layers are stored top first
 * behind a header of their end offsets. A seek walks down from the top, each checkpoint it finds
 * giving the position to start from in the next layer.
 */
#include "kerrix/store/skip_index.h"

#include <fmt/format.h>

#include <limits>
#include <span>

#include "kerrix_common/fatal.h"
#include "kerrix_common/io_error.h"
#include "kerrix_common/vint.h"

namespace kerrix {
namespace {

using kerrix_common::IoError;
using kerrix_common::IoErrorKind;
using kerrix_common::OwnedBytes;
using kerrix_common::VInt;

[[noreturn]] void corrupt(const std::string& what) {
  throw IoError(IoErrorKind::InvalidData, "doc store skip index corrupted: " + what);
}

uint32_t checked_u32(uint64_t value) {
  if (value > std::numeric_limits<uint32_t>::max()) corrupt("document id beyond u32");
  return static_cast<uint32_t>(value);
}

}  // namespace

// Returns true once the layer holds a full block, and the caller must then call flush_block.
// Checkpoints have to follow one another because flush_block stores only lengths, which cannot
// express a gap.
bool LayerBuilder::push(const Checkpoint& checkpoint) {
  if (!pending_.empty() && !checkpoint.follows(pending_.back())) {
    kerrix_common::fatal("assertion failed: checkpoint.follows(prev_checkpoint)");
  }
  pending_.push_back(checkpoint);
  return pending_.size() >= SkipIndexBuilder::kFanOut;
}

// Writes the count, the first document and byte start, then a pair of lengths for each checkpoint.
// Documents 0-10 at bytes 0-100 and 10-25 at 100-260 become 2, 0, 0, 10, 100, 15, 160. The
// returned checkpoint covers documents 0-25, and its byte range lies in this layer's own bytes,
// not in the store.
std::optional<Checkpoint> LayerBuilder::flush_block() {
  if (pending_.empty()) return std::nullopt;
  const uint64_t start = bytes_.size();
  VInt::serialize_into_vec(pending_.size(), bytes_);
  VInt::serialize_into_vec(pending_.front().doc_start, bytes_);
  VInt::serialize_into_vec(pending_.front().byte_start, bytes_);
  for (const Checkpoint& checkpoint : pending_) {
    VInt::serialize_into_vec(checkpoint.doc_end - checkpoint.doc_start, bytes_);
    VInt::serialize_into_vec(checkpoint.byte_end - checkpoint.byte_start, bytes_);
  }
  const Checkpoint block{pending_.front().doc_start, pending_.back().doc_end, start, bytes_.size()};
  pending_.clear();
  return block;
}

// A checkpoint that fills its layer flushes it, and the resulting checkpoint moves up, possibly
// filling further layers. The loop stops at the first layer with room left.
void SkipIndexBuilder::insert(const Checkpoint& checkpoint) {
  std::optional<Checkpoint> next = checkpoint;
  for (size_t layer = 0; next; ++layer) {
    if (layer == layers_.size()) layers_.emplace_back();
    next = layers_[layer].push(*next) ? layers_[layer].flush_block() : std::nullopt;
  }
}

void SkipIndexBuilder::write(kerrix_common::ByteWriter& out) && {
  std::optional<Checkpoint> from_below;
  for (LayerBuilder& layer : layers_) {
    // Layers must be finished from the bottom up, since the last block of each one adds a
    // checkpoint above. Whether that fills the layer does not matter, as it is flushed next in
    // either case. The top layer's own checkpoint is dropped, because the top has only one block.
    if (from_below) (void)layer.push(*from_below);
    from_below = layer.flush_block();
  }
  std::vector<uint8_t> header;
  VInt::serialize_into_vec(layers_.size(), header);
  uint64_t end = 0;
  for (auto layer = layers_.rbegin(); layer != layers_.rend(); ++layer) {
    // The ends add up across layers: a top layer of 12 bytes above one of 300 gives 12 and 312.
    end += layer->bytes().size();
    VInt::serialize_into_vec(end, header);
  }
  out.write_all(header);
  for (auto layer = layers_.rbegin(); layer != layers_.rend(); ++layer) out.write_all(layer->bytes());
}

std::optional<Checkpoint> LayerCursor::next() {
  if (position_ == block_len_) {
    if (remaining_.is_empty()) return std::nullopt;
    read_layer_block();
    // The read may have ended the layer without yielding a checkpoint.
    if (block_len_ == 0) return std::nullopt;
  }
  return block_[position_++];
}

void LayerCursor::read_layer_block() {
  block_len_ = 0;
  position_ = 0;
  std::span<const uint8_t> in = remaining_.as_slice();
  const uint32_t count = VInt::read_u32(in);
  // flush_block never writes an empty block or one above kFanOut, so other counts mean damaged
  // data. The test comes before the loop fills block_.
  if (count == 0 || count > SkipIndexBuilder::kFanOut) corrupt(fmt::format("a layer block of {} checkpoints", count));
  uint64_t doc = VInt::read_u32(in);
  uint64_t offset = 0;
  try {
    offset = VInt::deserialize(in);
  } catch (const IoError&) {
    remaining_ = OwnedBytes();
    return;  // a first offset running past the layer ends it
  }
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t num_docs = VInt::read_u32(in);
    const uint64_t num_bytes = VInt::read_u32(in);
    const uint64_t doc_end = doc + num_docs;
    // Compares before adding, because the sum itself could wrap around. The document sum needs no
    // such test: two u32 values fit in u64, and checked_u32 then limits the result.
    if (offset > std::numeric_limits<uint64_t>::max() - num_bytes) corrupt("byte offset beyond u64");
    block_[block_len_++] = {checked_u32(doc), checked_u32(doc_end), offset, offset + num_bytes};
    doc = doc_end;
    offset += num_bytes;
  }
  // Each VInt read shortens in, so the difference in length is what this block used. The next
  // block then starts at the front of remaining_.
  remaining_.drop_front(remaining_.len() - in.size());
}

SkipIndex SkipIndex::open(OwnedBytes bytes) {
  std::span<const uint8_t> in = bytes.as_slice();
  const uint64_t num_layers = VInt::deserialize(in);
  std::vector<uint64_t> ends;
  for (uint64_t i = 0; i < num_layers; ++i) {
    ends.push_back(VInt::deserialize(in));
  }
  // What is left of in after the header is the layer data, and the end offsets count from there.
  const OwnedBytes data = bytes.slice_from(bytes.len() - in.size());
  std::vector<OwnedBytes> layers;
  uint64_t start = 0;
  for (const uint64_t end : ends) {
    if (end < start || end > data.len()) corrupt(fmt::format("a layer ending at {} of {} bytes", end, data.len()));
    layers.push_back(data.slice(start, end));
    start = end;
  }
  return SkipIndex(std::move(layers));
}

std::optional<Checkpoint> SkipIndex::seek(uint32_t doc) const {
  // Only byte_start matters at first: 0 starts the search at the beginning of the top layer.
  Checkpoint current{0, 1, 0, 0};
  for (const OwnedBytes& layer : layers_) {
    if (current.byte_start > layer.len()) corrupt("a checkpoint beyond its layer");
    LayerCursor cursor(layer.slice_from(current.byte_start));
    std::optional<Checkpoint> found;
    // doc_end is exclusive, so with ranges 0-10 and 10-25, document 10 skips the first and stops
    // at the second.
    while ((found = cursor.next()) && found->doc_end <= doc) {
    }
    // Every range ends at or before doc, so the store does not contain it.
    if (!found) return std::nullopt;
    current = *found;
  }
  return current;
}

std::vector<Checkpoint> SkipIndex::checkpoints() const {
  std::vector<Checkpoint> all;
  if (layers_.empty()) return all;
  // The last layer is the bottom one, whose checkpoints describe the store blocks themselves.
  LayerCursor cursor(layers_.back());
  while (std::optional<Checkpoint> checkpoint = cursor.next()) all.push_back(*checkpoint);
  return all;
}

}  // namespace kerrix
