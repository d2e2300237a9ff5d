// The footer of every file written through the managed directory: a compact JSON record
// naming the engine version and the CRC-32 of the body, then the record's length (u32 LE)
// and the magic number 1337 (u32 LE).
//
//   body | {"version":{"major":0,"minor":22,"patch":1,"index_format_version":6},"crc":0} | L | 39 05 00 00
//
// FooterWriter checksums every byte on its way to the file and appends the footer when
// terminated; `Footer::read_from_end` splits a file into footer and body. Format:
// docs/kerrix_storage_files.md.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "kerrix/directory/terminating_write.h"
#include "kerrix/version.h"
#include "kerrix_common/file_slice.h"

namespace kerrix {

struct Footer {
  static constexpr uint32_t kMagic = 1337;
  static constexpr uint32_t kMaxRecordLen = 50'000;

  Version version;
  uint32_t crc = 0;

  // The compact JSON record.
  [[nodiscard]] std::string to_json() const;
  // Writes the record, its length and the magic number. Throws IoError.
  void append_to(kerrix_common::ByteWriter& writer) const;
  // (footer, body slice sharing the file's handle). Short files, a wrong magic number, an
  // oversized or cut or malformed record: IoError (UnexpectedEof or InvalidData).
  [[nodiscard]] static std::pair<Footer, kerrix_common::FileSlice> read_from_end(const kerrix_common::FileSlice& file);
  // Throws OpenReadError::IncompatibleIndex unless the index format is 4 to 6. The stored
  // CRC is not verified.
  static void check_compatible(const Footer& footer);
};

// Running CRC-32 (IEEE 802.3, as zlib) of the bytes fed in.
class Crc32 {
 public:
  void update(std::span<const uint8_t> bytes);
  [[nodiscard]] uint32_t finish() const { return crc_; }

 private:
  uint32_t crc_ = 0;
};

// A writer between the buffered writer and the directory's file writer: checksums the
// bytes the inner writer accepts and, on `terminate`, appends the footer (not checksummed)
// and terminates the inner writer.
class FooterWriter final : public TerminatingWrite {
 public:
  explicit FooterWriter(std::unique_ptr<TerminatingWrite> inner) : inner_(std::move(inner)) {}

  size_t write(std::span<const uint8_t> bytes) override;
  void write_all(std::span<const uint8_t> bytes) override;
  using ByteWriter::write_all;
  void flush() override { inner_->flush(); }
  void terminate() override;

 private:
  Crc32 crc_;
  std::unique_ptr<TerminatingWrite> inner_;
};

}  // namespace kerrix
