// A writer that passes every byte on to the writer it wraps and counts the bytes that
// writer accepted; serializers read the count to record where sections begin and end.
//
//   CountingWriter<VecWriter> out{VecWriter{}};
//   out.write_all(bytes);
//   out.written_bytes();   // bytes.size()
//
// `Inner` is a ByteWriter held by value, or a pointer-like owner of one (unique_ptr).
// A failed write adds nothing; stacked counting writers each count.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <type_traits>
#include <utility>

#include "kerrix_common/byte_writer.h"

namespace kerrix_common {

template <typename Inner>
class CountingWriter final : public ByteWriter {
 public:
  explicit CountingWriter(Inner inner) : inner_(std::move(inner)) {}

  size_t write(std::span<const uint8_t> bytes) override {
    const size_t taken = sink().write(bytes);
    written_bytes_ += taken;
    return taken;
  }
  void write_all(std::span<const uint8_t> bytes) override {
    sink().write_all(bytes);
    written_bytes_ += bytes.size();
  }
  using ByteWriter::write_all;
  void flush() override { sink().flush(); }

  [[nodiscard]] uint64_t written_bytes() const { return written_bytes_; }
  [[nodiscard]] Inner& inner() { return inner_; }
  // Gives the wrapped writer back.
  [[nodiscard]] Inner finish() && { return std::move(inner_); }

 private:
  ByteWriter& sink() {
    if constexpr (std::is_base_of_v<ByteWriter, Inner>) {
      return inner_;
    } else {
      return *inner_;
    }
  }

  Inner inner_;
  uint64_t written_bytes_ = 0;
};

}  // namespace kerrix_common
