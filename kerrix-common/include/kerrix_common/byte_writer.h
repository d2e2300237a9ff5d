// The byte sink of every serializer: a write that may take fewer bytes than offered, a
// whole-buffer write and a flush. Failures throw IoError.
//
//   VecWriter out;
//   VInt::serialize(300, out);
//   out.bytes();  // {0x2C, 0x82}
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace kerrix_common {

class ByteWriter {
 public:
  virtual ~ByteWriter() = default;
  // Writes some of `bytes` and returns how many were taken.
  virtual size_t write(std::span<const uint8_t> bytes) = 0;
  // Writes all of `bytes` by repeated `write`: an Interrupted error is retried, a write
  // that takes nothing throws WriteZero "failed to write whole buffer".
  virtual void write_all(std::span<const uint8_t> bytes);
  virtual void flush() = 0;

  void write_all(std::string_view text) {
    write_all(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  }
  void write_byte(uint8_t byte) { write_all(std::span<const uint8_t>(&byte, 1)); }
};

// Appends everything to an owned byte vector; never fails.
class VecWriter final : public ByteWriter {
 public:
  VecWriter() = default;
  explicit VecWriter(std::vector<uint8_t> initial) : bytes_(std::move(initial)) {}

  size_t write(std::span<const uint8_t> bytes) override;
  void write_all(std::span<const uint8_t> bytes) override;
  void flush() override {}
  using ByteWriter::write_all;

  [[nodiscard]] const std::vector<uint8_t>& bytes() const { return bytes_; }
  [[nodiscard]] std::vector<uint8_t> take() && { return std::move(bytes_); }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace kerrix_common
