// A byte range of a shared FileHandle that is not read yet. Readers narrow it to the
// section they need and only then read that range into OwnedBytes; narrowing never reads
// or copies.
//
//   FileSlice file = directory.open_read("x.idx");
//   auto [body, trailer] = file.split_off_tail(4);
//   OwnedBytes trailer_bytes = trailer.read_bytes();
//
// Thread safety: an immutable value; copies share the handle.
// Narrowing outside the slice is a caller error and stops the process (fatal) with the
// checks "assertion failed: start <= orig_range.end", "assertion failed: end >= start" and
// "assertion failed: end <= orig_range.end"; code reading offsets from a file checks them
// against `len()` first.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kerrix_common/file_handle.h"
#include "kerrix_common/owned_bytes.h"

namespace kerrix_common {

class FileSlice {
 public:
  // The empty slice over empty bytes.
  FileSlice();
  // The whole handle.
  explicit FileSlice(std::shared_ptr<const FileHandle> handle);
  [[nodiscard]] static FileSlice from_bytes(std::vector<uint8_t> bytes);
  [[nodiscard]] static FileSlice from_owned_bytes(OwnedBytes bytes);
  [[nodiscard]] static FileSlice empty() { return {}; }

  // Offsets are relative to this slice.
  [[nodiscard]] FileSlice slice(size_t from, size_t to) const;
  [[nodiscard]] FileSlice slice_from(size_t from) const;
  [[nodiscard]] FileSlice slice_to(size_t to) const;
  // The last n bytes; n > len() is fatal.
  [[nodiscard]] FileSlice tail(size_t n) const;
  // (slice_to(n), slice_from(n)).
  [[nodiscard]] std::pair<FileSlice, FileSlice> split(size_t n) const;
  // (everything but the last n bytes, the last n bytes); n > len() is fatal.
  [[nodiscard]] std::pair<FileSlice, FileSlice> split_off_tail(size_t n) const;

  // The whole slice; throws the handle's IoError.
  [[nodiscard]] OwnedBytes read_bytes() const;
  // [from, to) relative to the slice. to > len() is fatal ("end of requested range exceeds
  // the fileslice length (to > len)"); throws the handle's IoError.
  [[nodiscard]] OwnedBytes read_bytes_slice(size_t from, size_t to) const;

  [[nodiscard]] size_t num_bytes() const { return end_ > start_ ? end_ - start_ : 0; }
  [[nodiscard]] size_t len() const { return num_bytes(); }
  [[nodiscard]] bool is_empty() const { return start_ >= end_; }
  [[nodiscard]] const std::shared_ptr<const FileHandle>& handle() const { return handle_; }
  // Absolute offsets within the handle.
  [[nodiscard]] size_t start() const { return start_; }
  [[nodiscard]] size_t end() const { return end_; }

  // "FileSlice(<handle debug form>, start..end)".
  [[nodiscard]] std::string debug_string() const;

 private:
  FileSlice(std::shared_ptr<const FileHandle> handle, size_t start, size_t end);
  // Narrowing to the absolute range [new_start, new_end) with the three checks;
  // `end_overflowed` when computing new_end overflowed (then it counts as below new_start).
  [[nodiscard]] FileSlice narrow(size_t new_start, size_t new_end, bool end_overflowed) const;

  std::shared_ptr<const FileHandle> handle_;
  size_t start_ = 0;
  size_t end_ = 0;
};

}  // namespace kerrix_common
