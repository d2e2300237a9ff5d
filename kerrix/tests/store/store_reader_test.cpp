/*
 * Exercises the reading of document stores built in memory: lookup by id, the block cache,
 * iteration over live documents, parallel use and damaged input. Stores of known layout come from
 * the shared helpers, and the tests then overwrite chosen bytes or cut the tail to reach a given
 * check. Global allocation operators are replaced for the whole test program, so the corruption
 * test at the end can switch on tracking and see the largest request that a damaged store
 * provokes. Expected errors are mostly compared as text through error_of.
 */
#include "kerrix/store/store_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

#include "kerrix_common/endian.h"
#include "kerrix_common/vint.h"
#include "store_test_support.h"

// Records the largest single allocation while a corruption test reads damaged stores.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
// Both atomics are constant-initialised, so operator new can use them even when it runs before
// main.
std::atomic<bool> g_track_allocations{false};
std::atomic<size_t> g_largest_allocation{0};
}  // namespace

void* operator new(size_t size) {
  if (g_track_allocations.load(std::memory_order_relaxed)) {
    size_t seen = g_largest_allocation.load(std::memory_order_relaxed);
    // Raises the maximum without a lock. When another thread changes the value first, the exchange
    // fails and reloads seen, and the loop ends once size is no longer larger.
    while (size > seen && !g_largest_allocation.compare_exchange_weak(seen, size)) {
    }
  }
  // operator new must not return null, and malloc(0) may, so a request for zero bytes asks for
  // one.
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
void* operator new[](size_t size) {
  return operator new(size);
}
// Memory from the operators above comes from malloc, so the matching delete forms must all end in
// free; leaving one to the library could mix allocators.
void operator delete(void* memory) noexcept {
  std::free(memory);
}
void operator delete[](void* memory) noexcept {
  std::free(memory);
}
void operator delete(void* memory, size_t) noexcept {
  std::free(memory);
}
void operator delete[](void* memory, size_t) noexcept {
  std::free(memory);
}

namespace kerrix {
namespace {

using namespace testing;
using kerrix_common::OwnedBytes;

// Runs body and returns the debug text of the error it throws, or "no error". Exceptions of other
// types pass through and fail the test.
std::string error_of(const std::function<void()>& body) {
  try {
    body();
  } catch (const KerrixError& error) {
    return error.debug_string();
  } catch (const kerrix_common::IoError& error) {
    return error.debug_string();
  }
  return "no error";
}

// 40 documents of 30 bytes in blocks of 10 (documents 0-9 in block A, 10-19 in B, ...).
const std::vector<Bytes>& block_documents() {
  static const std::vector<Bytes> documents = numbered_documents(40, 30);
  return documents;
}
const Bytes& block_store() {
  // A block closes once its bytes plus 8 per document exceed the block size, 372 here. Nine
  // documents give 270 + 72 = 342 and stay open; the tenth gives 300 + 80 = 380 and closes the
  // block.
  static const Bytes bytes = write_store(block_documents(), {Compressor::Lz4, 10 * 30 + 8 * 9, false});
  return bytes;
}

TEST(StoreReaderTest, CacheKeepsTheMostRecentlyUsedBlocks) {
  const StoreReader reader = open_store(block_store(), 2);
  ASSERT_EQ(reader.skip_index().checkpoints().size(), 4u);
  // With room for two blocks, A and B miss, A hits, C pushes out B, and B misses again: one hit,
  // four misses. Evicting the oldest block instead of the least recently used would drop A at C
  // and give two hits.
  for (const uint32_t doc : {0u, 10u, 1u, 20u, 11u}) {  // blocks A, B, A, C, B
    EXPECT_EQ(to_vector(reader.get_document_bytes(doc)), block_documents()[doc]);
  }
  EXPECT_EQ(reader.cache_hits(), 1u);
  EXPECT_EQ(reader.cache_misses(), 4u);

  const StoreReader uncached = open_store(block_store(), 0);
  // With no room in the cache, three reads from the same block are three misses.
  for (const uint32_t doc : {0u, 1u, 2u}) (void)uncached.get_document_bytes(doc);
  EXPECT_EQ(uncached.cache_hits(), 0u);
  EXPECT_EQ(uncached.cache_misses(), 3u);

  const StoreReader one = open_store(block_store(), 1);
  (void)one.get_document_bytes(3);
  const OwnedBytes second = one.get_document_bytes(4);
  EXPECT_EQ(one.cache_hits(), 1u);
  EXPECT_EQ(one.cache_misses(), 1u);
  EXPECT_EQ(to_vector(second), block_documents()[4]);
}

TEST(StoreReaderTest, LookupsBeyondTheLastDocumentFail) {
  const StoreReader reader = open_store(block_store());
  // Ids run from 0 to 39, so 40 is the first one out of range.
  EXPECT_EQ(error_of([&] { (void)reader.get_document_bytes(40); }), "InvalidArgument(\"Failed to lookup Doc #40.\")");
}

TEST(StoreReaderTest, IterRawSkipsDeletedDocuments) {
  const std::vector<Bytes> documents = numbered_documents(4, 5);
  const StoreReader reader = open_store(write_store(documents));
  kerrix_common::BitSet alive = kerrix_common::BitSet::new_full(4);
  alive.remove(1);
  alive.remove(3);
  const AliveBitSet alive_set = AliveBitSet::from_bitset(alive);
  // Items are variants; std::get below throws if one does not hold bytes, so such an item fails
  // the test.
  auto raw = reader.iter_raw(&alive_set);
  std::vector<Bytes> walked;
  while (auto item = raw.next()) walked.push_back(to_vector(std::get<OwnedBytes>(*item)));
  EXPECT_EQ(walked, (std::vector<Bytes>{documents[0], documents[2]}));
}

TEST(StoreReaderTest, ConcurrentLookupsReturnTheRightBytes) {
  // Two cached blocks for four in use means blocks are evicted while other threads are reading.
  const StoreReader reader = open_store(block_store(), 2);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // Each thread has its own generator, since std::mt19937 may not be shared without a lock,
      // and its own seed, so the access orders differ.
      std::mt19937 rng(static_cast<unsigned>(t));
      for (int i = 0; i < 10'000; ++i) {
        const uint32_t doc = rng() % 40;
        if (to_vector(reader.get_document_bytes(doc)) != block_documents()[doc]) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  // 8 threads times 10,000 lookups: each lookup counts exactly once, as a hit or as a miss, with
  // no update lost.
  EXPECT_EQ(reader.cache_hits() + reader.cache_misses(), 80'000u);
}

TEST(StoreReaderTest, BlockReadIndex) {
  // Two documents "ab" and "cde": offsets 0 and 2, count 2.
  const Bytes good{'a', 'b', 'c', 'd', 'e', 0, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0};
  const OwnedBytes block{Bytes(good)};
  // A document ends where the next one starts, and the last ends where the offset table begins: 17
  // bytes less 4 for the count and 8 for the offsets is 5.
  EXPECT_EQ(block_read_index(block, 0), (std::pair<size_t, size_t>{0, 2}));
  EXPECT_EQ(block_read_index(block, 1), (std::pair<size_t, size_t>{2, 5}));
  // An index equal to the count and one beyond it are both refused, but with different errors.
  EXPECT_NE(error_of([&] { (void)block_read_index(block, 2); }).find("UnexpectedEof"), std::string::npos);
  EXPECT_EQ(error_of([&] { (void)block_read_index(block, 3); }),
            "InternalError(\"Attempted to read doc from wrong block\")");
  const std::vector<Bytes> broken{
      {2, 0, 0},                                       // shorter than the count
      {0, 0, 0, 0, 9, 0, 0, 0},                        // 9 offsets in 8 bytes
      {'a', 'b', 3, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0},  // offsets decreasing
      {'a', 'b', 0, 0, 0, 0, 7, 0, 0, 0, 2, 0, 0, 0},  // an offset past the table
  };
  for (const Bytes& bytes : broken) {
    EXPECT_TRUE(error_of([&] { (void)block_read_index(OwnedBytes(Bytes(bytes)), 0); }).starts_with("DataCorruption"))
        << bytes.size();
  }
}

TEST(StoreReaderTest, OpenRefusesBadFooters) {
  EXPECT_EQ(error_of([] { (void)open_store(Bytes(27, 0)); }),
            "Custom { kind: UnexpectedEof, error: \"File corrupted. The file is smaller than "
            "Footer::SIZE_IN_BYTES (len=27).\" }");
  // An empty store is one byte of skip index followed by the footer, which puts the version at
  // byte 1, the skip index offset at byte 5 and the compressor id at byte 13.
  Bytes version_two = write_store({});
  version_two[1] = 2;
  EXPECT_NE(error_of([&] { (void)open_store(version_two); }).find("actual doc store version: 2, expected: 1"),
            std::string::npos);
  Bytes compressor_seven = write_store({});
  compressor_seven[13] = 7;
  EXPECT_NE(error_of([&] { (void)open_store(compressor_seven); }).find("unknown compressor id 7"), std::string::npos);
  Bytes offset_beyond = write_store({});
  // The body before the footer is one byte long, so offset 9 points past it.
  offset_beyond[5] = 9;
  EXPECT_NE(error_of([&] { (void)open_store(offset_beyond); }).find("InvalidData"), std::string::npos);
}

TEST(StoreReaderTest, Lz4LengthsAreChecked) {
  Bytes bytes = write_store(numbered_documents(3, 40), {Compressor::Lz4, 16384, false});
  Bytes huge = bytes;
  // An LZ4 block starts with its uncompressed length in four little-endian bytes. The three small
  // documents share one block, so that length is at byte 0; the value written is close to 4 GiB.
  kerrix_common::store_le<uint32_t>(huge.data(), 0xFFFFFFF0u);
  EXPECT_NE(error_of([&] { (void)open_store(huge).get_document_bytes(0); }).find("InvalidData"), std::string::npos);
  Bytes longer = bytes;
  // One byte more than the data really yields: decompression succeeds but comes out short, which
  // must be reported and not padded.
  kerrix_common::store_le<uint32_t>(longer.data(), kerrix_common::load_u32_le(bytes.data()) + 1);
  EXPECT_NE(error_of([&] {
              (void)open_store(longer).get_document_bytes(0);
            }).find("doc store block not completely decompressed, data corruption"),
            std::string::npos);
}

// Reads everything a damaged store offers; returns whether every document read is one of
// the stored documents.
bool read_everything(const Bytes& bytes, const std::vector<Bytes>& documents) {
  bool stored = true;
  try {
    const StoreReader reader = open_store(bytes, 1);
    // Goes one id past the end on purpose. Each lookup has its own catch for KerrixError, so one
    // bad block does not stop the rest, while an IoError ends the whole reading.
    for (uint32_t doc = 0; doc <= documents.size(); ++doc) {
      try {
        const Bytes got = to_vector(reader.get_document_bytes(doc));
        stored = stored && std::find(documents.begin(), documents.end(), got) != documents.end();
      } catch (const KerrixError&) {
      }
    }
    auto raw = reader.iter_raw();
    // The items are only drained; their contents do not affect the result.
    while (auto item = raw.next()) {
    }
  } catch (const kerrix_common::IoError&) {
  }
  return stored;
}

TEST(StoreReaderTest, TruncatedAndFlippedStoresGiveErrorsNeverCrashes) {
  for (const Compressor compressor : {Compressor::None, Compressor::Lz4}) {
    std::mt19937 rng(41);
    std::vector<Bytes> documents;
    for (int i = 0; i < 12; ++i) documents.push_back(random_document(rng, 5 + rng() % 60));
    const Bytes bytes = write_store(documents, {compressor, 200, false});
    const size_t block_area = open_store(bytes).block_area().len();
    g_largest_allocation = 0;
    // Tracking starts after the store is written, so only the reading loops are measured.
    g_track_allocations = true;
    for (size_t len = 0; len < bytes.size(); ++len) {
      (void)read_everything(Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(len)), documents);
    }
    for (size_t at = 0; at < bytes.size(); ++at) {
      for (int bit = 0; bit < 8; ++bit) {
        Bytes flipped = bytes;
        // Flips a single bit; over both loops each bit of the store is tried once.
        flipped[at] ^= static_cast<uint8_t>(1 << bit);
        const bool stored = read_everything(flipped, documents);
        // Outside the blocks (skip index, footer) a flip is caught or at most moves document
        // ids (the skip index has no checksum); inside a block it may change the bytes, and
        // so may a flipped compressor id, which makes the blocks read in the other form.
        const bool compressor_id = at == bytes.size() - DocStoreFooter::SIZE_IN_BYTES + 12;
        if (at >= block_area && !compressor_id) {
          EXPECT_TRUE(stored) << "byte " << at << " bit " << bit << " of " << bytes.size();
        }
      }
    }
    g_track_allocations = false;
    // LZ4 expands data by at most about 255 times, so a reader that checks a stored length before
    // it allocates stays under this bound, while one that believes a damaged length could ask for
    // gigabytes.
    EXPECT_LT(g_largest_allocation.load(), 256 * bytes.size() + 65536) << static_cast<int>(compressor);
  }
}

}  // namespace
}  // namespace kerrix
