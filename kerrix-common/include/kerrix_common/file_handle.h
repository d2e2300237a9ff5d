// A random-access source of bytes shared between threads: a buffer in memory, a slice of
// another source, or a memory-mapped file.
//
//   std::shared_ptr<const FileHandle> handle = make_file_handle(OwnedBytes(bytes));
//   OwnedBytes middle = handle->read_bytes(10, 20);
//
// Thread safety: every implementation allows concurrent reads.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "kerrix_common/owned_bytes.h"

namespace kerrix_common {

class FileSlice;

// Anything with a length in bytes.
class HasLen {
 public:
  virtual ~HasLen() = default;
  [[nodiscard]] virtual size_t len() const = 0;
  [[nodiscard]] bool is_empty() const { return len() == 0; }
};

class FileHandle : public HasLen {
 public:
  [[nodiscard]] virtual std::string debug_string() const = 0;
  // The bytes [from, to), absolute within the source. A range outside the source is a
  // caller error (fatal); a failing source throws IoError.
  [[nodiscard]] virtual OwnedBytes read_bytes(size_t from, size_t to) const = 0;
};

// A handle serving the bytes of `bytes` (reads are views, they never fail).
[[nodiscard]] std::shared_ptr<const FileHandle> make_file_handle(OwnedBytes bytes);
// A handle serving the bytes of `slice`, offsets relative to the slice.
[[nodiscard]] std::shared_ptr<const FileHandle> make_file_handle(FileSlice slice);

}  // namespace kerrix_common
