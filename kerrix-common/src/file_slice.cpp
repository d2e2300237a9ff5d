/*
 * Describes byte ranges of a shared file handle without reading them. Slicing calls end in narrow,
 * which checks the new range against the current one, so a child stays inside its parent; a range
 * that fails aborts the process. Offsets given by callers are relative to the slice, while start_
 * and end_ are positions in the handle. Bytes are fetched only when a read call passes such
 * positions to the handle.
 */
#include "kerrix_common/file_slice.h"

#include <fmt/format.h>

#include "kerrix_common/fatal.h"

namespace kerrix_common {
namespace {

// Built on first use and shared by default-constructed slices; the language guarantees a single
// initialization even across threads.
const std::shared_ptr<const FileHandle>& empty_handle() {
  static const auto handle = make_file_handle(OwnedBytes::empty());
  return handle;
}

}  // namespace

FileSlice::FileSlice() : handle_(empty_handle()) {}

FileSlice::FileSlice(std::shared_ptr<const FileHandle> handle) : handle_(std::move(handle)) {
  end_ = handle_->len();
}

FileSlice::FileSlice(std::shared_ptr<const FileHandle> handle, size_t start, size_t end)
    : handle_(std::move(handle)), start_(start), end_(end) {}

FileSlice FileSlice::from_bytes(std::vector<uint8_t> bytes) {
  return from_owned_bytes(OwnedBytes(std::move(bytes)));
}

FileSlice FileSlice::from_owned_bytes(OwnedBytes bytes) {
  return FileSlice(make_file_handle(std::move(bytes)));
}

// Takes handle positions, not slice offsets. An overflowed end is flagged separately because its
// wrapped value could look like a valid position.
FileSlice FileSlice::narrow(size_t new_start, size_t new_end, bool end_overflowed) const {
  if (new_start > end_) fatal("assertion failed: start <= orig_range.end");
  if (end_overflowed || new_end < new_start) fatal("assertion failed: end >= start");
  if (new_end > end_) fatal("assertion failed: end <= orig_range.end");
  return FileSlice(handle_, new_start, new_end);
}

FileSlice FileSlice::slice(size_t from, size_t to) const {
  size_t new_start = 0;
  size_t new_end = 0;
  // Either sum can wrap, and a from near the top of size_t would otherwise land back inside the
  // range.
  const bool start_overflowed = __builtin_add_overflow(start_, from, &new_start);
  const bool end_overflowed = __builtin_add_overflow(start_, to, &new_end);
  if (start_overflowed) fatal("assertion failed: start <= orig_range.end");
  return narrow(new_start, new_end, end_overflowed);
}

FileSlice FileSlice::slice_from(size_t from) const {
  size_t new_start = 0;
  if (__builtin_add_overflow(start_, from, &new_start)) fatal("assertion failed: start <= orig_range.end");
  return narrow(new_start, end_, false);
}

FileSlice FileSlice::slice_to(size_t to) const {
  size_t new_end = 0;
  const bool overflowed = __builtin_add_overflow(start_, to, &new_end);
  return narrow(start_, new_end, overflowed);
}

FileSlice FileSlice::tail(size_t n) const {
  // Checked before the subtraction, which would wrap to a huge offset.
  if (n > len()) fatal(fmt::format("tail of {} bytes from a slice of {} bytes", n, len()));
  return slice_from(len() - n);
}

std::pair<FileSlice, FileSlice> FileSlice::split(size_t n) const {
  return {slice_to(n), slice_from(n)};
}

std::pair<FileSlice, FileSlice> FileSlice::split_off_tail(size_t n) const {
  if (n > len()) fatal(fmt::format("tail of {} bytes from a slice of {} bytes", n, len()));
  return split(len() - n);
}

OwnedBytes FileSlice::read_bytes() const {
  return handle_->read_bytes(start_, end_);
}

OwnedBytes FileSlice::read_bytes_slice(size_t from, size_t to) const {
  // Checked against this slice, since the handle knows only its own length and not where this
  // slice ends.
  if (to > len()) fatal(fmt::format("end of requested range exceeds the fileslice length ({} > {})", to, len()));
  return handle_->read_bytes(start_ + from, start_ + to);
}

std::string FileSlice::debug_string() const {
  return fmt::format("FileSlice({}, {}..{})", handle_->debug_string(), start_, end_);
}

}  // namespace kerrix_common
