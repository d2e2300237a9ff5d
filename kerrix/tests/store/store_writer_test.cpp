/*
 * Checks the bytes and blocks the store writer produces, on the caller's thread and on a dedicated
 * compressor thread. The parameterised suite runs each case in both modes, usually writing into a
 * memory sink, reopening the bytes with a reader and comparing documents and checkpoints. Other
 * cases look at thread lifetime, a sink that fails midway and the merging of whole stores by
 * stacking. Because the thread is found by its name across the process, a test that leaves one
 * running would disturb the ones after it.
 */
#include "kerrix/store/store_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>

#include "kerrix/named_thread.h"
#include "kerrix/schema/stored_document.h"
#include "kerrix_common/endian.h"
#include "store_test_support.h"

namespace kerrix {
namespace {

using namespace testing;
using kerrix_common::OwnedBytes;

const char* const kThreadName = "docstore-compressor-thread";

bool compressor_thread_running() {
  const auto names = running_thread_names();
  return std::find(names.begin(), names.end(), kThreadName) != names.end();
}

// A started thread registers its name as it begins to run: waits (at most ten seconds).
bool compressor_thread_started() {
  // 1000 rounds of 10 ms. The final check after the loop gives the answer whether the loop ended
  // by success or by running out.
  for (int i = 0; i < 1000 && !compressor_thread_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return compressor_thread_running();
}

// Every lookup of `reader` against `documents`.
void expect_documents(const StoreReader& reader, const std::vector<Bytes>& documents) {
  for (size_t doc = 0; doc < documents.size(); ++doc) {
    ASSERT_EQ(to_vector(reader.get_document_bytes(static_cast<uint32_t>(doc))), documents[doc]) << doc;
  }
}

// The parameter selects the mode: true compresses and writes on the dedicated thread, false on the
// caller's.
class StoreWriterModes : public ::testing::TestWithParam<bool> {
 protected:
  StoreOptions options(Compressor compressor, size_t block_size) const { return {compressor, block_size, GetParam()}; }
};

TEST_P(StoreWriterModes, EmptyStore) {
  const Bytes bytes = write_store({}, options(Compressor::Lz4, 16384));
  // 0x80 is a layer count of zero, as the high bit marks the last byte of a number; then comes
  // version 1 in four little-endian bytes. The resize adds the eight-byte offset, the compressor
  // id and 15 zero bytes, 29 bytes in all.
  Bytes expected{0x80, 1, 0, 0, 0};
  expected.resize(expected.size() + 8 + 1 + 15, 0);
  expected[13] = 1;  // the compressor id
  EXPECT_EQ(bytes, expected);
  const StoreReader reader = open_store(bytes);
  EXPECT_TRUE(reader.skip_index().layers().empty());
  try {
    (void)reader.get_document_bytes(0);
    FAIL();
  } catch (const KerrixError& error) {
    EXPECT_EQ(error.debug_string(), "InvalidArgument(\"Failed to lookup Doc #0.\")");
  }
  auto documents = reader.iter_raw();
  // Iteration over an empty store ends at once without an error, unlike a lookup.
  EXPECT_FALSE(documents.next().has_value());
}

TEST_P(StoreWriterModes, BlockEndsWhenItsLengthPlusEightPerDocumentExceedsTheBlockSize) {
  const auto documents = numbered_documents(160, 100);
  const Bytes bytes = write_store(documents, options(Compressor::None, 16384));
  const StoreReader reader = open_store(bytes);
  const auto checkpoints = reader.skip_index().checkpoints();
  ASSERT_EQ(checkpoints.size(), 2u);
  // 151 documents give 151 * 108 = 16,308 and fit; the 152nd gives 16,416 and closes the block. On
  // disk each document takes 100 bytes and a 4-byte offset, plus 4 for the count, hence 152 * 104
  // + 4.
  EXPECT_EQ(checkpoints[0], (Checkpoint{0, 152, 0, 152 * 104 + 4}));
  EXPECT_EQ(checkpoints[1].doc_end, 160u);
  expect_documents(reader, documents);
}

TEST_P(StoreWriterModes, LargeDocumentFormsABlockOfItsOwn) {
  const std::vector<Bytes> documents{Bytes(100'000, 7), Bytes(10, 8), Bytes(10, 9)};
  const StoreReader reader = open_store(write_store(documents, options(Compressor::Lz4, 16384)));
  const auto checkpoints = reader.skip_index().checkpoints();
  ASSERT_EQ(checkpoints.size(), 2u);
  // The first document exceeds the block size alone and is closed off at once; the two small ones
  // wait and are written together on close.
  EXPECT_EQ(checkpoints[0].doc_end, 1u);
  EXPECT_EQ(checkpoints[1].doc_end, 3u);
  expect_documents(reader, documents);
}

TEST_P(StoreWriterModes, Lz4BlockIsItsLengthThenTheCompressedBytes) {
  // One document of 16,376 bytes makes a block of 16,384 (document, offset, count).
  std::mt19937 rng(5);
  const std::vector<Bytes> documents{random_document(rng, 16'376)};
  const Bytes bytes = write_store(documents, options(Compressor::Lz4, 16384));
  // The prefix holds the uncompressed length, and read_block returns that many bytes, without the
  // prefix.
  EXPECT_EQ(kerrix_common::load_u32_le(bytes.data()), 16384u);
  const StoreReader reader = open_store(bytes);
  const Checkpoint block = reader.skip_index().checkpoints().at(0);
  // This block starts at byte 0, so its end is its size on disk, which shows that the text did
  // shrink.
  EXPECT_LT(block.byte_end, 16384u);
  EXPECT_EQ(reader.read_block(block).len(), 16384u);
  expect_documents(reader, documents);
}

TEST_P(StoreWriterModes, SkipIndexLayers) {
  // Block size 0: one document per block.
  const StoreReader eight = open_store(write_store(numbered_documents(8, 3), options(Compressor::None, 0)));
  // Layers are listed from the top down. Eight checkpoints fill one layer block, and a full layer
  // block earns a checkpoint in the layer above.
  ASSERT_EQ(eight.skip_index().layers().size(), 2u);
  const OwnedBytes& top = eight.skip_index().layers()[0];
  const OwnedBytes& bottom = eight.skip_index().layers()[1];
  EXPECT_EQ(top[0], 0x81);  // one checkpoint, over the bottom layer's single layer block
  EXPECT_EQ(bottom[0], 0x88);
  LayerCursor top_cursor(top);
  // An upper checkpoint covers the documents of a whole layer block, and its byte range lies
  // within the layer below, not within the document blocks.
  EXPECT_EQ(top_cursor.next(), (Checkpoint{0, 8, 0, bottom.len()}));
  EXPECT_EQ(top_cursor.next(), std::nullopt);
  EXPECT_EQ(eight.skip_index().checkpoints().size(), 8u);

  const StoreReader three = open_store(write_store(numbered_documents(3, 3), options(Compressor::None, 0)));
  // Three checkpoints do not fill a layer block, so no upper layer appears.
  ASSERT_EQ(three.skip_index().layers().size(), 1u);
  EXPECT_EQ(three.skip_index().layers()[0][0], 0x83);

  // 8 blocks of 10 documents: document 79 lies in the last one.
  const auto documents = numbered_documents(80, 20);
  // The size is 272: nine documents reach 180 + 72 = 252 and the tenth 200 + 80 = 280, which
  // closes the block.
  const StoreReader tens = open_store(write_store(documents, options(Compressor::None, 10 * 20 + 8 * 9)));
  ASSERT_EQ(tens.skip_index().checkpoints().size(), 8u);
  const std::optional<Checkpoint> found = tens.skip_index().seek(79);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->doc_start, 70u);
  EXPECT_EQ(found->doc_end, 80u);
  // The end of a checkpoint is exclusive, so 80 belongs to no block.
  EXPECT_EQ(tens.skip_index().seek(80), std::nullopt);
  expect_documents(tens, documents);
}

TEST_P(StoreWriterModes, RandomDocumentsReadBackByIdAndInOrder) {
  std::mt19937 rng(GetParam() ? 11 : 12);
  for (const Compressor compressor : {Compressor::None, Compressor::Lz4}) {
    // The sizes run from one document per block (0 and 1) up to 1 MiB, where many documents
    // usually share a block.
    for (const size_t block_size : {size_t{0}, size_t{1}, size_t{100}, size_t{16384}, size_t{1} << 20}) {
      std::vector<Bytes> documents;
      for (size_t n = 1 + rng() % 40; n > 0; --n) {
        // Lengths start at 1, and about one document in four may be up to 50,000 bytes, more than
        // several of the block sizes.
        documents.push_back(random_document(rng, 1 + rng() % (rng() % 4 == 0 ? 50'000 : 500)));
      }
      const StoreReader reader = open_store(write_store(documents, options(compressor, block_size)), rng() % 3);
      expect_documents(reader, documents);
      kerrix_common::BitSet alive = kerrix_common::BitSet::new_empty(static_cast<uint32_t>(documents.size()));
      std::vector<Bytes> expected;
      for (size_t doc = 0; doc < documents.size(); ++doc) {
        // Each document is kept with an even chance; expected gathers the kept ones in id order,
        // the order iteration must follow.
        if (rng() % 2 == 0) continue;
        alive.insert(static_cast<uint32_t>(doc));
        expected.push_back(documents[doc]);
      }
      const AliveBitSet alive_set = AliveBitSet::from_bitset(alive);
      std::vector<Bytes> walked;
      auto raw = reader.iter_raw(&alive_set);
      while (auto item = raw.next()) walked.push_back(to_vector(std::get<OwnedBytes>(*item)));
      EXPECT_EQ(walked, expected) << block_size;
    }
  }
}

TEST_P(StoreWriterModes, StackedStoresKeepTheirBlocksAndTakeTheNextIds) {
  // Small blocks give each store several of them, so the shifting of checkpoints is tested on more
  // than one.
  const StoreOptions small = options(Compressor::Lz4, 100);
  std::mt19937 rng(3);
  std::vector<Bytes> first(10), second(4), own(5), after(3);
  for (auto* list : {&first, &second, &own, &after}) {
    for (auto& document : *list) document = random_document(rng, 20 + rng() % 60);
  }
  const Bytes first_bytes = write_store(first, small);
  auto sink = std::make_shared<MemoryWriter::Sink>();
  StoreWriter writer = memory_store_writer(sink, small);
  for (const Bytes& document : own) writer.store_bytes(document);
  // Five documents may still be waiting in an open block here. They must be written out first, or
  // the stacked blocks would take ids that belong to them.
  writer.stack(open_store(first_bytes));
  writer.stack(open_store(write_store(second, small)));
  for (const Bytes& document : after) writer.store_bytes(document);
  std::move(writer).close();

  const StoreReader stacked = open_store(sink->bytes);
  std::vector<Bytes> all = own;
  all.insert(all.end(), first.begin(), first.end());
  all.insert(all.end(), second.begin(), second.end());
  all.insert(all.end(), after.begin(), after.end());
  expect_documents(stacked, all);

  // The first stacked store's blocks are copied unchanged, their checkpoints shifted.
  const StoreReader source = open_store(first_bytes);
  const auto source_checkpoints = source.skip_index().checkpoints();
  const auto checkpoints = stacked.skip_index().checkpoints();
  // The writer's own five documents have ids 0 to 4, so the first stacked block starts at document
  // 5.
  const auto shifted = std::find_if(checkpoints.begin(), checkpoints.end(), [](auto& c) { return c.doc_start == 5; });
  ASSERT_NE(shifted, checkpoints.end());
  const uint64_t offset = shifted->byte_start;
  for (size_t i = 0; i < source_checkpoints.size(); ++i) {
    const Checkpoint& c = source_checkpoints[i];
    // Ids move by 5 and byte positions by the length of the blocks written before, so a source
    // block of documents 0 to 3 would become 5 to 8 here.
    EXPECT_EQ(shifted[static_cast<std::ptrdiff_t>(i)],
              (Checkpoint{c.doc_start + 5, c.doc_end + 5, c.byte_start + offset, c.byte_end + offset}));
  }
  const size_t area = source.block_area().len();
  // Comparing the raw bytes shows that the blocks were copied as they are, not decompressed and
  // packed again.
  EXPECT_TRUE(std::equal(first_bytes.begin(), first_bytes.begin() + static_cast<std::ptrdiff_t>(area),
                         sink->bytes.begin() + static_cast<std::ptrdiff_t>(offset)));
}

TEST_P(StoreWriterModes, FailingSinkFailsTheWriterWithoutFooter) {
  auto run = [this] {
    auto sink = std::make_shared<MemoryWriter::Sink>();
    sink->fail_on_write = 3;
    // One document of 9,000 bytes fits in a block and the second closes it, so the loop produces
    // far more writes than the sink allows.
    StoreWriter writer = memory_store_writer(sink, options(Compressor::None, 10'000));
    std::mt19937 rng(9);
    std::string message;
    try {
      for (int i = 0; i < 1000; ++i) writer.store_bytes(random_document(rng, 9'000));
      // In the threaded mode the failure happens on the other thread and must come back through a
      // later store_bytes or through close; either one lands in the catch.
      std::move(writer).close();
    } catch (const kerrix_common::IoError& error) {
      message = error.message();
    }
    EXPECT_EQ(message, "the disk is full");
    EXPECT_EQ(sink->terminations, 0);
    // The writer is still in scope here, so the thread must have ended by the time the error was
    // reported, not only on destruction.
    EXPECT_FALSE(compressor_thread_running());
  };
  // Runs on a separate thread so that a deadlock between writer and compressor thread turns into a
  // message instead of a test that hangs.
  auto finished = std::async(std::launch::async, run);
  if (finished.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    std::fprintf(stderr, "the failing store writer did not finish within 10 s\n");
    // Returning would not help: the destructor of a future from std::async waits for its task,
    // which is stuck.
    std::abort();
  }
  // Waits for the task and rethrows an exception it did not catch.
  finished.get();
}

TEST_P(StoreWriterModes, TheCompressorThreadLivesWhileTheStoreIsOpen) {
  auto sink = std::make_shared<MemoryWriter::Sink>();
  StoreWriter writer = memory_store_writer(sink, options(Compressor::Lz4, 16384));
  writer.store_bytes(Bytes(10, 1));
  if (GetParam()) {
    EXPECT_TRUE(compressor_thread_started());
  } else {
    EXPECT_FALSE(compressor_thread_running());
  }
  std::move(writer).close();
  // No waiting loop here: close must return only after the thread has ended.
  EXPECT_FALSE(compressor_thread_running());
  EXPECT_EQ(sink->terminations, 1);
}

// Bool runs each case twice, and the lambda replaces the index in the test name with the mode.
INSTANTIATE_TEST_SUITE_P(Thread, StoreWriterModes, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Dedicated" : "SameThread"; });

TEST(StoreWriterTest, DedicatedThreadWritesTheSameBytes) {
  std::mt19937 rng(17);
  std::vector<Bytes> documents;
  // Roughly 450 KB of documents makes dozens of blocks, enough to show a block written out of
  // order.
  for (int i = 0; i < 300; ++i) documents.push_back(random_document(rng, 1 + rng() % 3000));
  for (const Compressor compressor : {Compressor::None, Compressor::Lz4}) {
    EXPECT_EQ(write_store(documents, {compressor, 16384, true}), write_store(documents, {compressor, 16384, false}));
  }
}

TEST(StoreWriterTest, WriterDroppedWithoutCloseLetsTheThreadFinish) {
  auto sink = std::make_shared<MemoryWriter::Sink>();
  {
    StoreWriter writer = memory_store_writer(sink, {Compressor::Lz4, 16384, true});
    writer.store_bytes(Bytes(10, 1));
  }
  // Dropping the writer need not wait for the thread, so the test polls for up to ten seconds,
  // where after close it checks at once.
  for (int i = 0; i < 1000 && compressor_thread_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(compressor_thread_running());
}

TEST(StoreWriterTest, BlockSizesThatOverflowTheOffsetsAreRefused) {
  auto sink = std::make_shared<MemoryWriter::Sink>();
  try {
    (void)memory_store_writer(sink, {Compressor::None, size_t{1} << 31, false});
    // FAIL returns from the test instead of throwing, so the catch below cannot hide it.
    FAIL();
  } catch (const KerrixError& error) {
    EXPECT_EQ(error.kind(), KerrixError::Kind::InvalidArgument);
  }
  EXPECT_FALSE(compressor_thread_running());
}

TEST(StoreWriterTest, StoresDocumentsThroughTheStoredDocumentCodec) {
  SchemaBuilder builder;
  const Field title = builder.add_field({"title", FieldType::text({.stored = true})});
  const Schema schema = std::move(builder).build();
  OwnedDocument document;
  document.add_text(title, "hello store");
  auto sink = std::make_shared<MemoryWriter::Sink>();
  StoreWriter writer = memory_store_writer(sink, {});
  writer.store(document, schema);
  std::move(writer).close();
  std::vector<uint8_t> expected;
  serialize_document(document, schema, expected);
  // The stored bytes must equal the codec's output exactly, so store adds nothing of its own to a
  // document.
  EXPECT_EQ(to_vector(open_store(sink->bytes).get_document_bytes(0)), expected);
}

}  // namespace
}  // namespace kerrix
