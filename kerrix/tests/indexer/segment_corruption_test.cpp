// Damaged segment files: every truncation and random bit flips of each file's body (the
// footer kept, so that the readers behind the footer check see the damage) give errors,
// never a crash or a read outside the files (run under AddressSanitizer).
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "kerrix/termdict/term_streamer.h"
#include "segment_test_support.h"
#include "segment_walk.h"

namespace kerrix {
namespace {

using testing::TempIndex;
using testing::walk_segment;
using testing::write_segment;

// The options give every component damaged below some content: positions from the text field,
// columns from the number, norms and stored values from both.
Schema small_schema() {
  SchemaBuilder builder;
  builder.add_field({"content", FieldType::text({.indexing = TextFieldIndexing{
                                                     .record = IndexRecordOption::WithFreqsAndPositions},
                                                 .stored = true})});
  builder.add_field({"n", FieldType::u64({.indexed = true, .fieldnorms = true, .fast = true, .stored = true})});
  return std::move(builder).build();
}

std::vector<uint8_t> read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Truncating first matters for the shortened versions, which would otherwise keep the tail of the
// longer file.
void write_all(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Walks the segment; an engine error is the expected outcome of most damage.
void walk_or_error(const Segment& segment) {
  // Only the engine's own error is accepted. Any other exception leaves this function and fails
  // the test, while a walk that notices nothing is fine, since some damage still decodes.
  try {
    walk_segment(segment);
  } catch (const KerrixError&) {
  }
}

TEST(SegmentCorruptionTest, TruncationsAndBitFlipsOfEveryFile) {
  TempIndex temp(small_schema(), IndexSettings{.docstore_compress_dedicated_thread = false});
  std::vector<OwnedDocument> documents;
  for (uint64_t i = 0; i < 12; ++i) {
    OwnedDocument document;
    document.add_text(Field{0}, fmt::format("alpha beta w{} w{}", i % 4, i % 5));
    document.add(Field{1}, OwnedValue::u64(i * 7));
    documents.push_back(document);
  }
  const Segment segment = write_segment(temp.index, documents).segment;
  // Walks the intact segment without catching errors, so a broken setup fails here and is not
  // mistaken for detected damage.
  walk_segment(segment);
  std::mt19937 rng(36);
  for (const SegmentComponent component :
       {SegmentComponent::Terms, SegmentComponent::Postings, SegmentComponent::Positions, SegmentComponent::FastFields,
        SegmentComponent::FieldNorms, SegmentComponent::Store}) {
    const auto path = temp.dir.path() / segment.meta().relative_path(component);
    const std::vector<uint8_t> original = read_all(path);
    // Measured before any damage: the reader's length leaves out the footer, so the bytes after it
    // are the footer.
    const size_t body_len = segment.open_read(component).len();
    const std::vector<uint8_t> footer(original.begin() + static_cast<std::ptrdiff_t>(body_len), original.end());
    SCOPED_TRACE(path.filename().string());
    // Tries each shorter body from 0 to body_len - 1 bytes, with the intact footer moved up behind
    // it.
    for (size_t len = 0; len < body_len; ++len) {
      std::vector<uint8_t> cut(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(len));
      cut.insert(cut.end(), footer.begin(), footer.end());
      write_all(path, cut);
      walk_or_error(segment);
    }
    // The length check also keeps the modulo below from dividing by zero.
    for (int flip = 0; flip < 1'000 && body_len > 0; ++flip) {
      std::vector<uint8_t> flipped = original;
      const size_t bit = rng() % (body_len * 8);
      // Bit 19, for example, is bit 3 of byte 2, so that byte is XORed with 8.
      flipped[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
      write_all(path, flipped);
      walk_or_error(segment);
    }
    // Restores the file, so that while the next one is tested it is the only damaged one.
    write_all(path, original);
  }
}

}  // namespace
}  // namespace kerrix
