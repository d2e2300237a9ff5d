/*
 * Converts between id lists, Roaring bitmaps and portable stored bytes; sizing and writing both
 * use the same run-free form, so their lengths agree.
 */
#include "bosquet/bitmap.h"

#include "bosquet/error.h"

namespace bosquet {
namespace {

// Run containers are allowed in memory (range inserts make them); the stored form has none.
const Bitmap& without_runs(const Bitmap& bitmap, Bitmap& scratch) {
  scratch = bitmap;
  // False means the copy held no runs. The result refers to one of the two arguments, so both must
  // outlive it.
  if (!scratch.removeRunCompression()) return bitmap;
  return scratch;
}

}  // namespace

Bitmap bitmap_of(std::span<const std::uint32_t> ids) {
  Bitmap bitmap;
  // Ids may come in any order, and duplicates collapse.
  bitmap.addMany(ids.size(), ids.data());
  return bitmap;
}

std::vector<std::uint32_t> bitmap_ids(const Bitmap& bitmap) {
  std::vector<std::uint32_t> ids(bitmap.cardinality());
  bitmap.toUint32Array(ids.data());
  return ids;
}

std::size_t bitmap_serialized_size(const Bitmap& bitmap) {
  Bitmap scratch;
  return without_runs(bitmap, scratch).getSizeInBytes(true);
}

void append_bitmap(ByteBuffer& out, const Bitmap& bitmap) {
  Bitmap scratch;
  const Bitmap& plain = without_runs(bitmap, scratch);
  std::size_t start = out.size();
  out.resize(start + plain.getSizeInBytes(true));
  plain.write(reinterpret_cast<char*>(out.data() + start), true);
}

Bitmap decode_bitmap(Bytes bytes) {
  auto* buf = reinterpret_cast<const char*>(bytes.data());
  std::size_t size = roaring_bitmap_portable_deserialize_size(buf, bytes.size());
  // Size 0 means no valid bitmap was found; a size below the input's passes, so trailing bytes are
  // ignored.
  if (size == 0 || size > bytes.size()) {
    throw Error::decoding("The stored bitmap is not a valid Roaring bitmap.");
  }
  roaring_bitmap_t* raw = roaring_bitmap_portable_deserialize_safe(buf, bytes.size());
  if (raw == nullptr) throw Error::decoding("The stored bitmap is not a valid Roaring bitmap.");
  // The wrapper takes ownership of raw, so nothing is freed here.
  return Bitmap(raw);
}

}  // namespace bosquet
