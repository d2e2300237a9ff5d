// Writes the positions of each term into a field's `.pos` section: per term, the VInt
// number n of full blocks, their n bit widths, the n packed blocks of 128 position deltas,
// then the remaining deltas as VInts. The deltas of a term run over all its documents in
// doc order (each document's first position as is, the next ones as differences).
//
//   PositionSerializer positions(pos_section);
//   positions.write_position_deltas(deltas_of_doc);
//   positions.close_term();                 // one term written
//   uint64_t end = positions.written_bytes();
//
// Format: docs/kerrix_postings.md. `out` must outlive the serializer; one thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "kerrix/postings/block_packer.h"
#include "kerrix_common/byte_writer.h"
#include "kerrix_common/counting_writer.h"

namespace kerrix {

class PositionSerializer {
 public:
  explicit PositionSerializer(kerrix_common::ByteWriter& out);

  void write_position_deltas(std::span<const uint32_t> deltas);
  // Writes the current term's positions. Throws IoError.
  void close_term();
  // Bytes written to the section so far (whole terms).
  [[nodiscard]] uint64_t written_bytes() const { return out_.written_bytes(); }
  void flush() { out_.flush(); }

 private:
  void flush_block();

  kerrix_common::CountingWriter<kerrix_common::ByteWriter*> out_;
  std::array<uint32_t, COMPRESSION_BLOCK_SIZE> block_{};
  size_t block_len_ = 0;
  std::vector<uint8_t> bit_widths_;
  std::vector<uint8_t> data_;
};

}  // namespace kerrix
