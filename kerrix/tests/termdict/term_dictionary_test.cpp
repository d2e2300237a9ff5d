/*
 * Builds term dictionary sections in memory, compares them byte for byte with hand-assembled ones,
 * and opens sound, cut and altered ones to check lookups and errors. A section holds the
 * transducer, which maps keys to ordinals, then the term info store, indexed by ordinal, then a
 * 16-byte trailer of store length, version and type. Tests get valid bytes from build_section and
 * open them with open_section or TermDictionary::open, while io_error_of hands back the IoError a
 * callable throws. The random generators have fixed seeds, so each run starts from the same state.
 */
#include "kerrix/termdict/term_dictionary.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "kerrix/termdict/term_dictionary_builder.h"
#include "kerrix/termdict/term_streamer.h"
#include "kerrix_common/endian.h"
#include "kerrix_fst/builder.h"
#include "kerrix_fst/error.h"
#include "termdict_test_support.h"

namespace kerrix {
namespace {

using kerrix_common::FileSlice;
using kerrix_common::IoError;
using kerrix_common::IoErrorKind;
using kerrix_common::VecWriter;
using testing::build_section;
using testing::io_error_of;
using testing::open_section;
using testing::Terms;

// Takes the low byte first, so le_bytes(16, 8) gives 16 followed by seven zeros. The width must
// not exceed 8, since shifting a uint64_t by 64 or more bits is undefined.
std::vector<uint8_t> le_bytes(uint64_t value, size_t width) {
  std::vector<uint8_t> bytes(width);
  for (size_t i = 0; i < width; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  return bytes;
}

std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Reads every term by ordinal, by key and by stream; corrupt data may only throw IoError.
void read_everything(const TermDictionary& dictionary, const Terms& terms) {
  // Each lookup has its own try block, so one that throws does not keep the later keys from being
  // tried.
  for (const auto& [key, info] : terms) {
    try {
      (void)dictionary.get(key);
    } catch (const IoError&) {
    }
  }
  for (TermOrdinal ordinal = 0; ordinal < terms.size(); ++ordinal) {
    try {
      (void)dictionary.term_info_from_ord(ordinal);
    } catch (const IoError&) {
    }
  }
  try {
    // Making the stream is inside the try block too, so an IoError raised here is accepted just
    // like one from advance.
    TermStreamer streamer = dictionary.stream();
    // Corrupt node data may form more paths than there were keys.
    for (size_t seen = 0; seen < 4 * terms.size() && streamer.advance(); ++seen) {
    }
  } catch (const IoError&) {
  }
}

// Rebuilds the section from its separate writers, so a change in the order of the parts or in a
// trailer field's width shows up as a byte difference.
TEST(TermDictionaryTest, SectionIsTransducerThenTermInfoStoreThenTrailer) {
  // Each postings range starts where the one before ends (100..130, 130..141, 141..200), because
  // the store writer refuses gaps.
  const Terms terms{{"a", {5, {100, 130}, {0, 0}}}, {"b", {2, {130, 141}, {0, 0}}}, {"c", {9, {141, 200}, {0, 0}}}};
  kerrix_fst::Builder fst;
  TermInfoStoreWriter store;
  for (TermOrdinal ordinal = 0; ordinal < terms.size(); ++ordinal) {
    fst.insert(terms[ordinal].first, ordinal);
    store.write(terms[ordinal].second);
  }
  VecWriter store_bytes;
  // Serializing uses up the writer and returns the store's byte count, which the trailer needs, so
  // it has to run before the expected bytes are joined.
  const uint64_t store_len = std::move(store).serialize(store_bytes);
  const std::vector<uint8_t> expected =
      concat({std::move(fst).finish(), store_bytes.bytes(), le_bytes(store_len, 8), le_bytes(1, 4), le_bytes(1, 4)});
  EXPECT_EQ(build_section(terms), expected);
}

TEST(TermDictionaryTest, BuilderWithoutKeysWritesTheKeylessTransducerAndAnEmptyStore) {
  const std::vector<uint8_t> keyless_fst{2, 0, 0, 0, 0, 0, 0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0, 0,
                                         0, 0, 0, 0, 0, 0, 0, 0, 0, 18, 0, 0, 0, 0, 0, 0, 0};
  // The empty store is still 16 bytes long, a zero meta length and a zero term count, so the
  // trailer records 16 and not 0.
  const std::vector<uint8_t> expected =
      concat({keyless_fst, le_bytes(0, 8), le_bytes(0, 8), le_bytes(16, 8), le_bytes(1, 4), le_bytes(1, 4)});
  EXPECT_EQ(build_section({}), expected);
  EXPECT_EQ(open_section(expected).num_terms(), 0u);
}

TEST(TermDictionaryTest, EmptyDictionaryHasNoTerm) {
  const TermDictionary empty = TermDictionary::empty();
  EXPECT_EQ(empty.num_terms(), 0u);
  // The last key needs its explicit length of 2, or the string_view would stop at the zero byte.
  for (const std::string_view key : {std::string_view(), std::string_view("a"), std::string_view("\xFF\x00", 2)}) {
    EXPECT_EQ(empty.term_ord(key), std::nullopt);
    EXPECT_EQ(empty.get(key), std::nullopt);
  }
  EXPECT_FALSE(empty.stream().advance());
  EXPECT_FALSE(TermDictionary::empty().range().ge("a").into_stream().advance());
  // A missing key is a normal nullopt, but an ordinal must be below num_terms. Here that rules out
  // even 0, and the result is an error.
  const auto error = io_error_of([&] { (void)empty.term_info_from_ord(0); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), IoErrorKind::InvalidData);
}

TEST(TermDictionaryTest, RandomTermsReadBackByOrdinalKeyAndStream) {
  std::mt19937_64 rng(1117);
  // The store groups 256 terms to a block, so 255, 256 and 257 lie just below, at and just past
  // the first boundary, and 10,000 terms spread over 40 blocks.
  for (const size_t n : {1u, 255u, 256u, 257u, 10'000u}) {
    for (const bool with_positions : {false, true}) {
      SCOPED_TRACE(::testing::Message() << n << " terms, positions " << with_positions);
      const Terms terms = testing::random_terms(rng, n, with_positions);
      std::map<std::string, TermOrdinal> ordinals;
      for (TermOrdinal ordinal = 0; ordinal < n; ++ordinal) ordinals.emplace(terms[ordinal].first, ordinal);
      // The section lies inside a larger file, as in a composite file.
      const std::vector<uint8_t> file = concat({std::vector<uint8_t>(13, 0xAB), build_section(terms), {0xCD}});
      // The slice drops the 13 leading bytes and the last one, so the reader must find the trailer
      // from the slice's end and count positions from its start, not the file's.
      const TermDictionary dictionary = TermDictionary::open(FileSlice::from_bytes(file).slice(13, file.size() - 1));

      ASSERT_EQ(dictionary.num_terms(), n);
      for (TermOrdinal ordinal = 0; ordinal < n; ++ordinal) {
        const auto& [key, info] = terms[ordinal];
        // Lookup by ordinal comes first because it needs no key: if it passes and term_ord fails,
        // the trouble is on the transducer's side.
        ASSERT_EQ(dictionary.term_info_from_ord(ordinal), info) << ordinal;
        ASSERT_EQ(dictionary.term_ord(key), ordinal) << ordinal;
        ASSERT_EQ(dictionary.get(key), info) << ordinal;
      }
      // Random probes may hit or miss. The map tells which, so a hit must return the exact ordinal
      // and a miss nullopt.
      for (const std::string& probe : testing::random_keys(rng, 200)) {
        const auto found = ordinals.find(probe);
        ASSERT_EQ(dictionary.term_ord(probe), found == ordinals.end() ? std::nullopt : std::optional(found->second));
      }
      TermStreamer streamer = dictionary.stream();
      for (TermOrdinal ordinal = 0; ordinal < n; ++ordinal) {
        ASSERT_TRUE(streamer.advance()) << ordinal;
        ASSERT_EQ(streamer.key(), terms[ordinal].first);
        ASSERT_EQ(streamer.term_ord(), ordinal);
        ASSERT_EQ(streamer.value(), terms[ordinal].second);
      }
      EXPECT_FALSE(streamer.advance());
    }
  }
}

TEST(TermDictionaryTest, OpenReportsEachBrokenPartWithItsText) {
  std::mt19937_64 rng(7);
  const std::vector<uint8_t> valid = build_section(testing::random_terms(rng, 40, true));
  // Overwrites bytes counted back from the end, where the trailer fields sit at fixed distances:
  // type at 4, version at 8, store length at 16. The replacement must not be longer than from_end,
  // or the copy would run past the section.
  auto patched = [&valid](size_t from_end, std::vector<uint8_t> bytes) {
    std::vector<uint8_t> section = valid;
    std::copy(bytes.begin(), bytes.end(), section.end() - static_cast<std::ptrdiff_t>(from_end));
    return section;
  };
  std::vector<uint8_t> fst_version_3 = valid;
  // The transducer opens the section, and its first byte is the low byte of its version, which is
  // 2 when valid.
  fst_version_3[0] = 3;
  // A sound empty store with its trailer, so that the 31 bytes put before it are the sole cause of
  // the error.
  const std::vector<uint8_t> empty_store_trailer =
      concat({le_bytes(0, 8), le_bytes(0, 8), le_bytes(16, 8), le_bytes(1, 4), le_bytes(1, 4)});
  const std::string short_read = "failed to fill whole buffer";
  const std::string fst_corrupted = "Fst data is corrupted: ";
  struct Case {
    const char* name;
    std::vector<uint8_t> section;
    IoErrorKind kind;
    std::string text;
  };
  // The 15-byte case ends in a valid type but leaves 11 bytes for the 12 of store length and
  // version. Its zero version bytes must not be reported, as the short read comes first. A store
  // can take at most the section size less 16, so a recorded length of the full size is 16 too
  // many. A length of 15 fits the section but is one byte short of the store's own header.
  const Case cases[] = {
      {"empty", {}, IoErrorKind::UnexpectedEof, short_read},
      {"type word cut", {1, 0, 0}, IoErrorKind::UnexpectedEof, short_read},
      {"dictionary type 2", patched(4, le_bytes(2, 4)), IoErrorKind::Other,
       "Unsuported dictionary type, expected 1, found 2"},
      {"version and store length cut", concat({std::vector<uint8_t>(11, 0), le_bytes(1, 4)}),
       IoErrorKind::UnexpectedEof, short_read},
      {"version 0", patched(8, le_bytes(0, 4)), IoErrorKind::Other, "Unsuported fst version, expected 1, found 0"},
      {"store longer than the section", patched(16, le_bytes(valid.size(), 8)), IoErrorKind::InvalidData,
       "term info store of " + std::to_string(valid.size()) + " bytes does not fit the " +
           std::to_string(valid.size() - 16) + " bytes before the dictionary trailer"},
      {"store shorter than its header", patched(16, le_bytes(15, 8)), IoErrorKind::UnexpectedEof, short_read},
      {"transducer of 31 bytes", concat({std::vector<uint8_t>(31, 0), empty_store_trailer}), IoErrorKind::InvalidData,
       fst_corrupted + kerrix_fst::FstError::format().what()},
      {"transducer version 3", fst_version_3, IoErrorKind::InvalidData,
       fst_corrupted + kerrix_fst::FstError::api_version(2, 3).what()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto error = io_error_of([&] { (void)open_section(c.section); });
    // Leaves the test if nothing was thrown, since the next lines dereference the result. The
    // remaining cases then do not run.
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), c.kind);
    // The whole message is compared, so rewording an error in the library means changing the table
    // too.
    EXPECT_EQ(error->message(), c.text);
  }
}

TEST(TermDictionaryTest, EveryTruncationIsAnError) {
  std::mt19937_64 rng(13);
  // 600 terms fill two blocks and part of a third, so some cuts fall between block metas.
  const std::vector<uint8_t> valid = build_section(testing::random_terms(rng, 600, true));
  // The full length is left out because it is valid. A shortened head loses the real trailer, so
  // other bytes stand in its place. A shortened tail of 16 bytes or more keeps the trailer but
  // lacks the start of what it describes.
  for (size_t len = 0; len < valid.size(); ++len) {
    const std::vector<uint8_t> head(valid.begin(), valid.begin() + static_cast<std::ptrdiff_t>(len));
    EXPECT_THROW((void)open_section(head), IoError) << "first " << len << " bytes";
    const std::vector<uint8_t> tail(valid.end() - static_cast<std::ptrdiff_t>(len), valid.end());
    EXPECT_THROW((void)open_section(tail), IoError) << "last " << len << " bytes";
  }
}

TEST(TermDictionaryTest, CorruptBytesGiveIoErrorsNeverOtherFailures) {
  std::mt19937_64 rng(31);
  const Terms terms = testing::random_terms(rng, 300, true);
  const std::vector<uint8_t> valid = build_section(terms);
  for (size_t at = 0; at < valid.size(); ++at) {
    // The masks invert the whole byte, its lowest bit or its bit 6: a version byte of 2 becomes
    // 0xFD, 3 or 0x42.
    for (const uint8_t flip : {uint8_t{0xFF}, uint8_t{0x01}, uint8_t{0x40}}) {
      SCOPED_TRACE(::testing::Message() << "byte " << at << " ^ " << int{flip});
      std::vector<uint8_t> section = valid;
      section[at] ^= flip;
      // No error is demanded, since a changed byte may still leave a readable section with other
      // values. An exception of another type leaves the test body and fails the test.
      try {
        read_everything(open_section(section), terms);
      } catch (const IoError&) {
      }
    }
  }
}

TEST(TermDictionaryTest, BuilderReportsTransducerErrorsAndStaysUsable) {
  // Empty ranges at 0 let the same info serve both terms, as each start still equals the end
  // before it.
  const TermInfo info{1, {0, 0}, {0, 0}};
  struct Case {
    std::string key;
    std::string text;
  };
  // The third key is not valid UTF-8, and its message lists the bytes as numbers. Each text names
  // b as the previous key, which holds only if a refused key does not replace it.
  const Case cases[] = {
      {"b", "Error inserting duplicate key: b."},
      {"a",
       "Error inserting out-of-order key: a. (Previous key was b.) Keys must be\ninserted in lexicographic order."},
      {std::string("\x00\xFF", 2),
       "Error inserting out-of-order key: [0, 255]. (Previous key was b.) Keys must be\ninserted in lexicographic "
       "order."},
  };
  VecWriter out;
  TermDictionaryBuilder builder(out);
  builder.insert_key("b");
  builder.insert_value(info);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // No value follows a refused key, which keeps the accepted keys and their infos paired.
    const auto error = io_error_of([&] { builder.insert_key(c.key); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), IoErrorKind::Other);
    EXPECT_EQ(error->message(), c.text);
  }
  // The refused keys took no ordinal.
  builder.insert_key("c");
  builder.insert_value(info);
  std::move(builder).finish();
  // Equality with a section built from b and c alone shows that the refused keys left nothing in
  // the transducer or the store.
  EXPECT_EQ(out.bytes(), build_section({{"b", info}, {"c", info}}));
}

// Takes `budget` bytes, then fails every write.
class FailingWriter final : public kerrix_common::ByteWriter {
 public:
  explicit FailingWriter(size_t budget) : budget_(budget) {}
  // May take fewer bytes than offered and says so in its result: with a budget of 5, a write of 8
  // returns 5 and the next call throws. The caller has to offer the rest again, so the failure can
  // be placed at any byte.
  size_t write(std::span<const uint8_t> bytes) override {
    if (budget_ == 0) throw IoError(IoErrorKind::Other, "No space left on device");
    const size_t taken = std::min(budget_, bytes.size());
    budget_ -= taken;
    return taken;
  }
  void flush() override {}

 private:
  size_t budget_;
};

TEST(TermDictionaryTest, SectionWriterFailuresComeBackUnchanged) {
  std::mt19937_64 rng(3);
  // More than 256 terms are needed to get a second block: the budget that ends 40 bytes past the
  // store header must fall in the second meta, which starts at 39.
  const Terms terms = testing::random_terms(rng, 300, false);
  const std::vector<uint8_t> section = build_section(terms);
  const size_t len = section.size();
  // Locates the parts of a valid section from its end: the store length gives the transducer's
  // length by subtraction, and that gives the store's start, whose first 8 bytes hold the length
  // of the metas.
  const size_t store_len = kerrix_common::load_u64_le(section.data() + len - 16);
  const size_t fst_len = len - 16 - store_len;
  const size_t metas_len = kerrix_common::load_u64_le(section.data() + fst_len);
  // In the transducer, the store header, the block metas, the bit area and the trailer.
  for (const size_t budget :
       {size_t{0}, fst_len / 2, fst_len + 9, fst_len + 16 + 40, fst_len + 16 + metas_len + 5, len - 3}) {
    SCOPED_TRACE(budget);
    FailingWriter out(budget);
    TermDictionaryBuilder builder(out);
    // The inserts run outside io_error_of, so even with a budget of 0 they must not write to the
    // output. The failure is expected from finish.
    for (const auto& [key, info] : terms) {
      builder.insert_key(key);
      builder.insert_value(info);
    }
    const auto error = io_error_of([&] { std::move(builder).finish(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), IoErrorKind::Other);
    EXPECT_EQ(error->message(), "No space left on device");
  }
}

}  // namespace
}  // namespace kerrix
