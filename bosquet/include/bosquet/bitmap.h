// Sets of ids as Roaring bitmaps, stored in the published portable format. The writer
// always emits the variant without run containers (cookie 12346); the reader also accepts
// the one with run containers (cookie 12347).
#pragma once

#include <cstdint>
#include <roaring/roaring.hh>
#include <span>
#include <vector>

#include "bosquet/bytes.h"

namespace bosquet {

using Bitmap = Roaring;

// The set of `ids` (any order, repeats allowed; ascending runs are fastest).
[[nodiscard]] Bitmap bitmap_of(std::span<const std::uint32_t> ids);
[[nodiscard]] std::vector<std::uint32_t> bitmap_ids(const Bitmap& bitmap);

// The serialized size of `bitmap` once run containers are removed.
[[nodiscard]] std::size_t bitmap_serialized_size(const Bitmap& bitmap);
// Appends the portable form of `bitmap` without run containers.
void append_bitmap(ByteBuffer& out, const Bitmap& bitmap);
// Reads a bitmap that fills `bytes`; throws a decoding `Error` when the format rejects it.
[[nodiscard]] Bitmap decode_bitmap(Bytes bytes);

}  // namespace bosquet
