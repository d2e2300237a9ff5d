/*
 * Gives cheap views into a buffer kept alive by a shared owner. Slicing and splitting copy or move
 * the owner pointer and adjust data_ and len_, not the bytes, so a view can outlive the object it
 * came from. The read calls consume from the front and throw on short input, whereas a range or
 * index outside the view aborts.
 */
#include "kerrix_common/owned_bytes.h"

#include <fmt/format.h>

#include <algorithm>

#include "kerrix_common/endian.h"
#include "kerrix_common/fatal.h"
#include "kerrix_common/io_error.h"

namespace kerrix_common {

OwnedBytes::OwnedBytes(std::vector<uint8_t> bytes) {
  // The vector moves to the heap before its address is taken, so data_ stays valid when this
  // object is copied or moved.
  auto owner = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
  data_ = owner->data();
  len_ = owner->size();
  owner_ = std::move(owner);
}

OwnedBytes::OwnedBytes(std::shared_ptr<const void> owner, std::span<const uint8_t> bytes)
    : owner_(std::move(owner)), data_(bytes.data()), len_(bytes.size()) {}

// No owner is kept, so the bytes must outlive each view made from them.
OwnedBytes OwnedBytes::from_static(std::span<const uint8_t> bytes) {
  return OwnedBytes(nullptr, bytes);
}

uint8_t OwnedBytes::operator[](size_t index) const {
  if (index >= len_) fatal(fmt::format("index out of bounds: the len is {} but the index is {}", len_, index));
  return data_[index];
}

OwnedBytes OwnedBytes::slice(size_t from, size_t to) const {
  if (from > to) fatal(fmt::format("slice index starts at {} but ends at {}", from, to));
  if (to > len_) fatal(fmt::format("range end index {} out of range for slice of length {}", to, len_));
  OwnedBytes result;
  result.owner_ = owner_;
  result.data_ = data_ + from;
  result.len_ = to - from;
  return result;
}

std::pair<OwnedBytes, OwnedBytes> OwnedBytes::split(size_t n) && {
  if (n > len_) fatal("mid > len");
  // Moves the owner instead of copying it, so only the first half adds a reference.
  OwnedBytes rest = std::move(*this);
  OwnedBytes first;
  first.owner_ = rest.owner_;
  first.data_ = rest.data_;
  first.len_ = n;
  rest.data_ += n;
  rest.len_ -= n;
  return {std::move(first), std::move(rest)};
}

std::pair<OwnedBytes, OwnedBytes> OwnedBytes::split(size_t n) const& {
  // The temporary copy selects the rvalue overload and leaves this object unchanged.
  return OwnedBytes(*this).split(n);
}

std::pair<OwnedBytes, OwnedBytes> OwnedBytes::split_off_tail(size_t n) const {
  if (n > len_) fatal("mid > len");
  return OwnedBytes(*this).split(len_ - n);
}

void OwnedBytes::drop_front(size_t n) {
  if (n > len_) fatal("mid > len");
  data_ += n;
  len_ -= n;
}

uint8_t OwnedBytes::read_u8() {
  // Checked first, so a short read throws with the view unmoved.
  if (len_ < 1) throw unexpected_eof();
  const uint8_t value = data_[0];
  drop_front(1);
  return value;
}

uint32_t OwnedBytes::read_u32() {
  if (len_ < 4) throw unexpected_eof();
  const uint32_t value = load_u32_le(data_);
  drop_front(4);
  return value;
}

std::string OwnedBytes::debug_string() const {
  const auto shown = as_slice().first(std::min<size_t>(len_, 10));
  return fmt::format("OwnedBytes([{}], len={})", fmt::join(shown, ", "), len_);
}

}  // namespace kerrix_common
