/*
 * Adapts in-memory bytes and existing file slices to the FileHandle interface, so a FileSlice can
 * sit on either one.
 */
#include "kerrix_common/file_handle.h"

#include "kerrix_common/file_slice.h"

namespace kerrix_common {
namespace {

class BytesHandle final : public FileHandle {
 public:
  explicit BytesHandle(OwnedBytes bytes) : bytes_(std::move(bytes)) {}
  size_t len() const override { return bytes_.len(); }
  std::string debug_string() const override { return bytes_.debug_string(); }
  // The result shares the owner of bytes_, so nothing is copied and it may outlive this handle.
  OwnedBytes read_bytes(size_t from, size_t to) const override { return bytes_.slice(from, to); }

 private:
  OwnedBytes bytes_;
};

class SliceHandle final : public FileHandle {
 public:
  explicit SliceHandle(FileSlice slice) : slice_(std::move(slice)) {}
  size_t len() const override { return slice_.len(); }
  std::string debug_string() const override { return slice_.debug_string(); }
  // Offsets are relative to slice_, which adds its own start before passing the read on to its
  // handle.
  OwnedBytes read_bytes(size_t from, size_t to) const override { return slice_.read_bytes_slice(from, to); }

 private:
  FileSlice slice_;
};

}  // namespace

std::shared_ptr<const FileHandle> make_file_handle(OwnedBytes bytes) {
  return std::make_shared<const BytesHandle>(std::move(bytes));
}

std::shared_ptr<const FileHandle> make_file_handle(FileSlice slice) {
  return std::make_shared<const SliceHandle>(std::move(slice));
}

}  // namespace kerrix_common
