// An immutable byte buffer that is narrowed and split without copying: every view shares
// one reference-counted owner (a byte vector, static bytes or a memory map), which lives
// as long as the last view.
//
//   OwnedBytes file = OwnedBytes(std::vector<uint8_t>{...});
//   auto [header, body] = file.split(4);   // both share the vector
//
// Thread safety: a value is immutable and may be copied to and read on any thread.
// Ranges outside the view are caller errors and stop the process (fatal); the reads from
// the front (`read_u8`, `read_u32`) throw IoError when the bytes end early.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace kerrix_common {

class OwnedBytes {
 public:
  // The empty view over static empty bytes.
  OwnedBytes() = default;
  // Takes the vector as owner; the view covers all of it.
  explicit OwnedBytes(std::vector<uint8_t> bytes);
  // A view of `bytes`, which must lie inside memory kept alive by `owner`.
  OwnedBytes(std::shared_ptr<const void> owner, std::span<const uint8_t> bytes);
  // Bytes that live for the whole program (no owner).
  [[nodiscard]] static OwnedBytes from_static(std::span<const uint8_t> bytes);
  [[nodiscard]] static OwnedBytes empty() { return {}; }

  [[nodiscard]] std::span<const uint8_t> as_slice() const { return {data_, len_}; }
  [[nodiscard]] const uint8_t* data() const { return data_; }
  [[nodiscard]] size_t len() const { return len_; }
  [[nodiscard]] bool is_empty() const { return len_ == 0; }
  [[nodiscard]] uint8_t operator[](size_t index) const;

  // The view of [from, to) relative to this view, sharing the owner. from > to or
  // to > len() is fatal.
  [[nodiscard]] OwnedBytes slice(size_t from, size_t to) const;
  [[nodiscard]] OwnedBytes slice_from(size_t from) const { return slice(from, len_); }
  // (first n bytes, the rest); n > len() is fatal ("mid > len").
  [[nodiscard]] std::pair<OwnedBytes, OwnedBytes> split(size_t n) &&;
  [[nodiscard]] std::pair<OwnedBytes, OwnedBytes> split(size_t n) const&;
  // (all but the last n bytes, the last n bytes); n > len() is fatal ("mid > len").
  [[nodiscard]] std::pair<OwnedBytes, OwnedBytes> split_off_tail(size_t n) const;
  // Drops the first n bytes from this view; n > len() is fatal ("mid > len").
  void drop_front(size_t n);

  // Read and drop the first byte / the first 4 bytes as u32 little-endian. Too few bytes:
  // IoError UnexpectedEof "failed to fill whole buffer", the view left unchanged.
  uint8_t read_u8();
  uint32_t read_u32();

  // How many views share the owner (0 for static bytes); for tests of sharing.
  [[nodiscard]] long owner_use_count() const { return owner_.use_count(); }

  // "OwnedBytes([1, 2, 3], len=3)": at most the first ten bytes, then the length.
  [[nodiscard]] std::string debug_string() const;

 private:
  std::shared_ptr<const void> owner_;
  const uint8_t* data_ = nullptr;
  size_t len_ = 0;
};

}  // namespace kerrix_common
