// Writers of index files. Every file writer is a TerminatingWrite: a byte sink that must be
// finished explicitly with `terminate`, its last operation; only a terminated file counts
// as written. `WritePtr` is the buffered writer that every `open_write` returns.
//
//   WritePtr out = directory.open_write("x.idx");
//   out.write_all(bytes);
//   out.terminate();   // footer (managed files), data synced to storage
//
// Thread safety: a writer belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "kerrix_common/byte_writer.h"

namespace kerrix {

class TerminatingWrite : public kerrix_common::ByteWriter {
 public:
  // Completes the file. Called exactly once; nothing is written afterwards. Throws IoError.
  virtual void terminate() = 0;
};

// A buffered writer exclusively owning a TerminatingWrite. Writes fill the buffer; a full
// buffer or a flush passes the bytes on. Terminating writes out the buffer, flushes the inner
// writer, then terminates it. Dropped without termination it passes its buffered bytes on
// (errors discarded) and releases the inner writer unterminated.
class WritePtr final : public TerminatingWrite {
 public:
  static constexpr size_t kDefaultCapacity = 8192;

  explicit WritePtr(std::unique_ptr<TerminatingWrite> inner, size_t capacity = kDefaultCapacity);
  WritePtr(WritePtr&&) noexcept = default;
  WritePtr& operator=(WritePtr&&) noexcept;
  ~WritePtr() override;

  size_t write(std::span<const uint8_t> bytes) override;
  void write_all(std::span<const uint8_t> bytes) override;
  using ByteWriter::write_all;
  void flush() override;
  void terminate() override;

  // The inner writer; buffered bytes not yet passed on are discarded.
  [[nodiscard]] std::unique_ptr<TerminatingWrite> into_inner() &&;

 private:
  void flush_buffer();
  void drop_unterminated() noexcept;

  std::unique_ptr<TerminatingWrite> inner_;
  std::vector<uint8_t> buffer_;
  size_t capacity_ = kDefaultCapacity;
};

}  // namespace kerrix
