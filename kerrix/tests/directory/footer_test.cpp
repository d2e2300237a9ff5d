/*
 * Checks the footer that ends a stored file: a JSON record, then its length and a magic number as
 * little-endian 32-bit values. One path writes through FooterWriter into a MemoryWriter, whose
 * shared sink keeps the bytes readable while the writer is owned elsewhere, and then parses them
 * with Footer::read_from_end. The other path builds files by hand with file_with_record, so that a
 * single part can be broken at a time. Version support is a separate step: check_compatible takes
 * a footer that is already parsed.
 */
#include "kerrix/directory/footer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

#include "kerrix/directory/directory_error.h"
#include "kerrix_common/endian.h"
#include "kerrix_common/io_error.h"
#include "test_writers.h"

namespace kerrix {
namespace {

using kerrix_common::FileSlice;
using kerrix_common::IoError;
using kerrix_common::IoErrorKind;
using testing::MemoryWriter;

// The terminating zero of a literal is not copied, so bytes("body") holds 4 bytes.
std::vector<uint8_t> bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

// body + record + u32 length + u32 magic.
std::vector<uint8_t> file_with_record(std::string_view record, std::vector<uint8_t> body = {},
                                      uint32_t magic = Footer::kMagic) {
  body.insert(body.end(), record.begin(), record.end());
  uint8_t trailer[8];
  // The length counts the record alone, without the 8 trailer bytes. A 77-byte record stores 77
  // but adds 85 bytes to the file.
  kerrix_common::store_le<uint32_t>(trailer, static_cast<uint32_t>(record.size()));
  kerrix_common::store_le<uint32_t>(trailer + 4, magic);
  body.insert(body.end(), trailer, trailer + 8);
  return body;
}

TEST(FooterTest, TerminatedEmptyWriterGivesTheFooterAlone) {
  auto sink = std::make_shared<MemoryWriter::Sink>();
  WritePtr writer(std::make_unique<FooterWriter>(std::make_unique<MemoryWriter>(sink)));
  // The footer is appended by terminate, so the sink must not be inspected before this call.
  writer.terminate();
  const std::string record = R"({"version":{"major":0,"minor":22,"patch":1,"index_format_version":6},"crc":0})";
  // 77 bytes of record plus 8 of trailer; with no body written, nothing else may reach the sink.
  EXPECT_EQ(sink->bytes.size(), 85u);
  EXPECT_EQ(sink->bytes, file_with_record(record));
  EXPECT_EQ(std::vector<uint8_t>(sink->bytes.end() - 4, sink->bytes.end()), (std::vector<uint8_t>{0x39, 0x05, 0, 0}));
  EXPECT_EQ(sink->terminations, 1);

  const auto [footer, body] = Footer::read_from_end(FileSlice::from_bytes(sink->bytes));
  EXPECT_EQ(footer.version, kEngineVersion);
  // The CRC-32 of zero bytes is 0, which is why the expected record above says "crc":0.
  EXPECT_EQ(footer.crc, 0u);
  EXPECT_TRUE(body.is_empty());
}

TEST(FooterTest, CrcOfBodiesWrittenInRandomPiecesEqualsZlib) {
  // A fixed seed makes the sizes, contents and split points repeat from run to run, so a failing
  // trial can be reproduced.
  std::mt19937 random(23);
  for (int trial = 0; trial < 20; ++trial) {
    std::vector<uint8_t> body(random() % 40'000);
    for (auto& byte : body) byte = static_cast<uint8_t>(random());
    auto sink = std::make_shared<MemoryWriter::Sink>();
    // The inner writer takes small chunks, so partial writes reach the checksum too.
    WritePtr writer(std::make_unique<FooterWriter>(std::make_unique<MemoryWriter>(sink, 1 + random() % 5000)));
    for (size_t at = 0; at < body.size();) {
      // The piece may be 0 bytes long. The loop then stays where it is and draws again, which also
      // exercises empty writes.
      const size_t piece = std::min<size_t>(body.size() - at, random() % 10'000);
      writer.write_all(std::span<const uint8_t>(body).subspan(at, piece));
      at += piece;
    }
    writer.terminate();
    const auto [footer, read_body] = Footer::read_from_end(FileSlice::from_bytes(sink->bytes));
    // The checksum must cover the bytes the inner writer accepted, once each and in order.
    // Counting the whole span after a partial write would give a different value here.
    EXPECT_EQ(footer.crc, static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
    const auto read = read_body.read_bytes();
    EXPECT_TRUE(std::equal(body.begin(), body.end(), read.as_slice().begin(), read.as_slice().end()));
  }
}

// The checksum 7 is arbitrary and does not match the empty body used with it. Reading still
// succeeds, since read_from_end returns the stored value without comparing it to the body.
std::string record_with(uint32_t format) {
  return R"({"version":{"major":0,"minor":15,"patch":0,"index_format_version":)" + std::to_string(format) +
         R"(},"crc":7})";
}

TEST(FooterTest, ReadFromEndRefusesBrokenFooters) {
  // An empty record leaves a file of 8 bytes, so size() - 8 is offset 0, where the length field
  // starts. Overwriting it keeps the magic valid.
  std::vector<uint8_t> huge_len = file_with_record("");
  // One above the accepted maximum of 50,000. The file is also far shorter than that, so the
  // InvalidData expected below shows that the limit is tested before the file size.
  kerrix_common::store_le<uint32_t>(huge_len.data() + huge_len.size() - 8, 50'001);
  std::vector<uint8_t> too_long = file_with_record("");
  // Within the limit but longer than the file: 100 bytes of record plus 8 of trailer give the
  // len=108 in the expected message.
  kerrix_common::store_le<uint32_t>(too_long.data() + too_long.size() - 8, 100);
  const std::string magic_text =
      "Footer magic byte mismatch. File corrupted or index was created using old an kerrix version which is not "
      "supported anymore. Please use kerrix 0.15 or above to recreate the index.";
  struct Case {
    std::vector<uint8_t> file;
    IoErrorKind kind;
    std::string text;  // empty: only the kind is checked
  };
  const Case cases[] = {
      {{}, IoErrorKind::UnexpectedEof, "File corrupted. The file is smaller than the 8 bytes of a footer (len=0)."},
      {std::vector<uint8_t>(7, 0), IoErrorKind::UnexpectedEof,
       "File corrupted. The file is smaller than the 8 bytes of a footer (len=7)."},
      {file_with_record(record_with(6), {}, 1338), IoErrorKind::InvalidData, magic_text},
      {huge_len, IoErrorKind::InvalidData,
       "Footer seems invalid as it suggests a footer len of 50001. File is corrupted, or the index was created with "
       "a different & old version of kerrix."},
      {too_long, IoErrorKind::UnexpectedEof, "File corrupted. The file is smaller than it's footer bytes (len=108)."},
      {file_with_record(R"({"version":{"major":0,"minor":22,"patch":1,"index_format_version":6}})"),
       IoErrorKind::InvalidData, "footer record lacks the field `crc`"},
      {file_with_record(R"({"version":{"major":0,"minor":22,"index_format_version":6},"crc":1})"),
       IoErrorKind::InvalidData, "footer record lacks the field `patch`"},
      {file_with_record(R"({"crc":1,"crc":2,"version":{"major":0,"minor":22,"patch":1,"index_format_version":6}})"),
       IoErrorKind::InvalidData, "footer record has the field `crc` twice"},
      {file_with_record(R"({"version":{"major":0,"minor":22,"patch":1,"index_format_version":6},"crc":-1})"),
       IoErrorKind::InvalidData, "footer field `crc` is not an unsigned 32-bit number"},
      {file_with_record(R"({"version":{"major":0)"), IoErrorKind::UnexpectedEof, ""},
      {file_with_record(R"({"version":nope})"), IoErrorKind::InvalidData, ""},
      {file_with_record(record_with(6) + " x"), IoErrorKind::InvalidData, ""},
  };
  for (const Case& c : cases) {
    try {
      (void)Footer::read_from_end(FileSlice::from_bytes(c.file));
      // This failure does not end the test, so the remaining cases still run.
      ADD_FAILURE() << "expected an IoError: " << c.text;
    } catch (const IoError& error) {
      EXPECT_EQ(error.kind(), c.kind) << error.what();
      if (!c.text.empty()) {
        EXPECT_EQ(error.message(), c.text);
      }
    }
  }
}

TEST(FooterTest, ReadFromEndAcceptsLenientRecords) {
  // Unknown fields, nested values, a different field order and surrounding spaces must all be
  // tolerated, while the missing, repeated or negative fields of the previous test are refused.
  const auto [footer, body] = Footer::read_from_end(FileSlice::from_bytes(file_with_record(
      R"( {"extra":[1,{"a":2}],"crc":9,"version":{"index_format_version":5,"patch":3,"minor":2,"major":1,"more":true}} )",
      bytes("body"))));
  EXPECT_EQ(footer.crc, 9u);
  // The initializer order is major, minor, patch, index format, the reverse of the order in the
  // record, so fields matched by position would fail here.
  EXPECT_EQ(footer.version, (Version{1, 2, 3, 5}));
  EXPECT_EQ(body.len(), 4u);

  // A record of exactly 50,000 bytes is accepted.
  std::string padded = record_with(6);
  // Spaces after the closing brace are legal padding, so the length can be brought to the limit
  // without changing what the record says.
  padded.append(50'000 - padded.size(), ' ');
  EXPECT_NO_THROW((void)Footer::read_from_end(FileSlice::from_bytes(file_with_record(padded))));
}

TEST(FooterTest, CheckCompatibleAcceptsFormatsFourToSix) {
  // The loop goes one step past both ends of the accepted range: 3 and 7 must throw, while 4, 5
  // and 6 must pass.
  for (uint32_t format = 3; format <= 7; ++format) {
    const Footer footer{Version{0, 15, 0, format}, 0};
    if (format >= 4 && format <= 6) {
      EXPECT_NO_THROW(Footer::check_compatible(footer)) << format;
      continue;
    }
    try {
      Footer::check_compatible(footer);
      ADD_FAILURE() << format;
    } catch (const OpenReadError& error) {
      EXPECT_EQ(error.kind(), OpenReadError::Kind::IncompatibleIndex);
      EXPECT_EQ(error.incompatibility().library_version, kEngineVersion);
      // The error carries the version from the footer beside the library's own, so the message can
      // name both sides.
      EXPECT_EQ(error.incompatibility().index_version.index_format_version, format);
    }
  }
}

}  // namespace
}  // namespace kerrix
