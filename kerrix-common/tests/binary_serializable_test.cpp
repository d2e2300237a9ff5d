/*
 * Pins the exact byte forms of serializable types, round trips them, and checks what malformed
 * input throws. It also exercises CountingWriter, with ChoppyWriter as an inner writer that takes
 * small pieces and later fails. bytes_of gives the encoding of one value, while the reading tests
 * keep a span that shrinks with each read.
 */
#include "kerrix_common/binary_serializable.h"

#include <gtest/gtest.h>

#include <memory>

#include "kerrix_common/counting_writer.h"

namespace kerrix_common {
namespace {

template <typename T>
std::vector<uint8_t> bytes_of(const T& value) {
  VecWriter out;
  serialize(value, out);
  return std::move(out).take();
}

TEST(BinarySerializableTest, FixedForms) {
  EXPECT_EQ(bytes_of(uint8_t{0xAB}), (std::vector<uint8_t>{0xAB}));
  EXPECT_EQ(bytes_of(uint32_t{0x01020304}), (std::vector<uint8_t>{4, 3, 2, 1}));
  // 1337 is 0x0539, stored low byte first.
  EXPECT_EQ(bytes_of(uint64_t{1337}), (std::vector<uint8_t>{0x39, 0x05, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(bytes_of(int64_t{-1}), std::vector<uint8_t>(8, 0xFF));
  EXPECT_EQ(bytes_of(true), (std::vector<uint8_t>{1}));
  EXPECT_EQ(bytes_of(false), (std::vector<uint8_t>{0}));
  EXPECT_EQ(bytes_of(VInt{300}), (std::vector<uint8_t>{0x2C, 0x82}));
  EXPECT_EQ(bytes_of(std::string("ab")), (std::vector<uint8_t>{0x82, 'a', 'b'}));
  // The count is a VInt, so 2 becomes 0x82, and then each element takes four bytes.
  EXPECT_EQ(bytes_of(std::vector<uint32_t>{1, 2}), (std::vector<uint8_t>{0x82, 1, 0, 0, 0, 2, 0, 0, 0}));
}

TEST(BinarySerializableTest, RoundTripsInOneStream) {
  VecWriter out;
  serialize(uint64_t{UINT64_MAX}, out);
  serialize(int64_t{-42}, out);
  serialize(2.5, out);
  serialize(true, out);
  serialize(std::string("kerrix"), out);
  serialize(std::vector<std::string>{"a", "", "bc"}, out);
  std::span<const uint8_t> in(out.bytes());
  // Values carry no type tag, so the reads must follow the order of the writes.
  EXPECT_EQ(deserialize<uint64_t>(in), UINT64_MAX);
  EXPECT_EQ(deserialize<int64_t>(in), -42);
  EXPECT_EQ(deserialize<double>(in), 2.5);
  EXPECT_TRUE(deserialize<bool>(in));
  EXPECT_EQ(deserialize<std::string>(in), "kerrix");
  EXPECT_EQ(deserialize<std::vector<std::string>>(in), (std::vector<std::string>{"a", "", "bc"}));
  // An empty remainder shows that the reads consumed as many bytes as the writes produced.
  EXPECT_TRUE(in.empty());
}

TEST(BinarySerializableTest, ShortInputEmptiesTheReaderAndThrows) {
  // One byte short of a uint64_t; the reader must end up empty although no value came out.
  const std::vector<uint8_t> seven(7, 1);
  std::span<const uint8_t> in(seven);
  try {
    (void)deserialize<uint64_t>(in);
    FAIL() << "expected an IoError";
  } catch (const IoError& error) {
    EXPECT_EQ(error.kind(), IoErrorKind::UnexpectedEof);
    EXPECT_STREQ(error.what(), "failed to fill whole buffer");
  }
  EXPECT_TRUE(in.empty());

  const std::vector<uint8_t> text{0x85, 'a', 'b'};  // length 5, two bytes follow
  std::span<const uint8_t> text_in(text);
  EXPECT_THROW((void)deserialize<std::string>(text_in), IoError);

  // The four groups decode to 4194303, with only one byte left for the elements.
  const std::vector<uint8_t> huge_count{0x7F, 0x7F, 0x7F, 0x81, 1};  // a count far beyond the input
  std::span<const uint8_t> vector_in(huge_count);
  EXPECT_THROW((void)deserialize<std::vector<uint32_t>>(vector_in), IoError);
}

TEST(BinarySerializableTest, BoolOtherThanZeroOrOneIsCorrupt) {
  // 2 is the smallest byte that is not a bool, and it must be refused instead of read as true.
  const std::vector<uint8_t> two{2};
  std::span<const uint8_t> in(two);
  try {
    (void)deserialize<bool>(in);
    FAIL() << "expected an IoError";
  } catch (const IoError& error) {
    EXPECT_EQ(error.kind(), IoErrorKind::InvalidData);
    EXPECT_STREQ(error.what(), "invalid bool value on deserialization, data corrupted");
  }
}

// Takes at most `chunk` bytes per write; fails every write once `fail_after` bytes were taken.
class ChoppyWriter final : public ByteWriter {
 public:
  ChoppyWriter(size_t chunk, size_t fail_after) : chunk_(chunk), fail_after_(fail_after) {}
  size_t write(std::span<const uint8_t> bytes) override {
    if (taken_ >= fail_after_) throw IoError(IoErrorKind::Other, "disk full");
    // The last term stops exactly at fail_after_, so the write that reaches it still succeeds and
    // the next one throws. The check above keeps the subtraction from wrapping.
    const size_t n = std::min({bytes.size(), chunk_, fail_after_ - taken_});
    taken_ += n;
    return n;
  }
  void flush() override { ++flushes; }
  int flushes = 0;

 private:
  size_t chunk_;
  size_t fail_after_;
  size_t taken_ = 0;
};

TEST(CountingWriterTest, CountsAcceptedBytesAndNothingOnFailure) {
  CountingWriter<ChoppyWriter> writer{ChoppyWriter(3, 10)};
  const std::vector<uint8_t> bytes(8, 0);
  EXPECT_EQ(writer.write(bytes), 3u);
  EXPECT_EQ(writer.written_bytes(), 3u);
  // Taken as 3 and then 2 bytes, which brings the inner writer to 8 of its 10.
  writer.write_all(std::span<const uint8_t>(bytes).first(5));
  EXPECT_EQ(writer.written_bytes(), 8u);
  // The inner writer takes two more bytes before it fails, yet the count stays at 8: a write_all
  // that throws adds nothing.
  EXPECT_THROW(writer.write_all(bytes), IoError);
  EXPECT_EQ(writer.written_bytes(), 8u);
  writer.flush();
  EXPECT_EQ(writer.inner().flushes, 1);
}

TEST(CountingWriterTest, StackedWritersEachCountAndOwnersWork) {
  CountingWriter<std::unique_ptr<CountingWriter<VecWriter>>> outer{
      std::make_unique<CountingWriter<VecWriter>>(VecWriter{})};
  // Goes around the outer counter, so only the inner one sees these two bytes.
  outer.inner()->write_all(std::string_view("ab"));
  // Passes through both counters, giving 3 outside and 5 inside.
  outer.write_all(std::string_view("cde"));
  EXPECT_EQ(outer.written_bytes(), 3u);
  EXPECT_EQ(outer.inner()->written_bytes(), 5u);
  // finish hands back the wrapped writer, here the unique_ptr, so the collected bytes can still be
  // inspected.
  auto inner = std::move(outer).finish();
  EXPECT_EQ(inner->inner().bytes(), (std::vector<uint8_t>{'a', 'b', 'c', 'd', 'e'}));
}

}  // namespace
}  // namespace kerrix_common
