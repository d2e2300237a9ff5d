/*
 * Checks the layout and the reading of composite files against bytes kept in memory. The writer
 * appends the sections one after another, then a table of offsets, fields and indexes, then the
 * table's length in four bytes. Written pairs a writer with its sink; a test closes the writer and
 * opens the sink's bytes as a CompositeFile.
 */
#include "kerrix/directory/composite_file.h"

#include <gtest/gtest.h>

#include "kerrix_common/io_error.h"
#include "test_writers.h"

namespace kerrix {
namespace {

using kerrix_common::FileSlice;
using kerrix_common::IoError;
using testing::MemoryWriter;

struct Written {
  // Shared with the writer, so the bytes can be read after close() consumes it; declared first
  // because the initializer of `writer` uses it.
  std::shared_ptr<MemoryWriter::Sink> sink = std::make_shared<MemoryWriter::Sink>();
  CompositeFileWriter writer = CompositeFileWriter::wrap(WritePtr(std::make_unique<MemoryWriter>(sink)));
};

std::vector<uint8_t> read(const std::optional<FileSlice>& slice) {
  // value() throws for a section that was not found, so an absent one cannot pass for an empty
  // one.
  const auto bytes = slice.value().read_bytes();
  return {bytes.as_slice().begin(), bytes.as_slice().end()};
}

TEST(CompositeFileTest, EmptyFileIsTheCountAndTheTableLength) {
  Written file;
  std::move(file.writer).close();
  // 0x80 is the number 0 with the high bit marking its last byte; the table is thus one byte long,
  // written as 1, 0, 0, 0.
  EXPECT_EQ(file.sink->bytes, (std::vector<uint8_t>{0x80, 1, 0, 0, 0}));
  EXPECT_EQ(file.sink->terminations, 1);
  const CompositeFile opened = CompositeFile::open(FileSlice::from_bytes(file.sink->bytes));
  EXPECT_EQ(opened.open_read(0), std::nullopt);
}

TEST(CompositeFileTest, SectionsAreFoundByFieldAndIndex) {
  Written file;
  file.writer.start_section(3, 0).write_all(std::string_view("abc"));
  file.writer.start_section(3, 1).write_all(std::string_view("de"));
  (void)file.writer.start_section(5, 0);  // an empty section
  file.writer.start_section(1, 0).write_all(std::string_view("f"));
  std::move(file.writer).close();
  // Table: count 4; (delta 0, field 3, idx 0), (3, 3, 1), (2, 5, 0), (0, 1, 0); its length 29.
  const std::vector<uint8_t> table{0x84, 0x80, 3, 0, 0, 0,    0x80, 0x83, 3, 0, 0, 0,   0x81,
                                   0x82, 5,    0, 0, 0, 0x80, 0x80, 1,    0, 0, 0, 0x80};
  // There are 6 data bytes, 25 table bytes (1 for the count and 6 for each of the four sections)
  // and 4 bytes for the length. The sections start at 0, 3, 5 and 5, which gives the deltas 0, 3,
  // 2 and 0.
  ASSERT_EQ(file.sink->bytes.size(), 6 + table.size() + 4);
  EXPECT_TRUE(std::equal(table.begin(), table.end(), file.sink->bytes.begin() + 6));

  const CompositeFile opened = CompositeFile::open(FileSlice::from_bytes(file.sink->bytes));
  EXPECT_EQ(read(opened.open_read_with_idx(3, 0)), (std::vector<uint8_t>{'a', 'b', 'c'}));
  EXPECT_EQ(read(opened.open_read_with_idx(3, 1)), (std::vector<uint8_t>{'d', 'e'}));
  // Present but empty, unlike the missing sections below.
  EXPECT_TRUE(opened.open_read(5).value().is_empty());
  EXPECT_EQ(read(opened.open_read(1)), (std::vector<uint8_t>{'f'}));  // ends where the table starts
  EXPECT_EQ(opened.open_read_with_idx(3, 2), std::nullopt);
  EXPECT_EQ(opened.open_read(4), std::nullopt);
}

TEST(CompositeFileTest, LargeSectionsRoundTrip) {
  Written file;
  // That is 3,145,728 bytes, so the offset of the second section needs four groups of seven bits.
  std::vector<uint8_t> big(3 << 20);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
  file.writer.start_section(0, 0).write_all(big);
  file.writer.start_section(1, 0).write_all(std::span<const uint8_t>(big).first(200));
  std::move(file.writer).close();
  const CompositeFile opened = CompositeFile::open(FileSlice::from_bytes(file.sink->bytes));
  EXPECT_EQ(read(opened.open_read(0)), big);
  EXPECT_EQ(read(opened.open_read(1)), std::vector<uint8_t>(big.begin(), big.begin() + 200));
}

TEST(CompositeFileTest, TablesThatDoNotFitTheBodyAreErrors) {
  // The last four bytes are read as the table length. In the fourth case it is 4, which covers the
  // count, the delta and two of the four field bytes.
  const std::vector<std::vector<uint8_t>> corrupt = {
      {},
      {1, 0, 0},
      {0x80, 9, 0, 0, 0},                               // table length beyond the body
      {0x81, 0x80, 1, 0, 4, 0, 0, 0},                   // field cut short
      {0x81, 0x80, 1, 0, 0, 0, 6, 0, 0, 0},             // idx VInt runs past the table
      {'x', 0x81, 0x85, 0, 0, 0, 0, 0x80, 7, 0, 0, 0},  // section starts beyond the data
      {0x82, 0x80, 0, 0, 0, 0, 0x80, 7, 0, 0, 0},       // count says two sections, one given
  };
  for (const auto& bytes : corrupt) {
    EXPECT_THROW((void)CompositeFile::open(FileSlice::from_bytes(bytes)), IoError) << bytes.size() << " bytes";
  }
}

TEST(CompositeFileDeathTest, StartingASectionTwiceIsFatal) {
  Written file;
  (void)file.writer.start_section(1, 0);
  EXPECT_DEATH((void)file.writer.start_section(1, 0), "assertion failed");
}

}  // namespace
}  // namespace kerrix
