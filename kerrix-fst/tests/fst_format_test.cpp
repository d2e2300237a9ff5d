/*
 * Pins the byte format by comparing small built maps with exact hex, then reads them back through
 * lookups and streams. The helpers build from sorted entries and cut out the node bytes. Further
 * tests cover node widths at the limits of the encoding, exact error texts, range bounds and the
 * merging of streams.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "kerrix_fst/builder.h"
#include "kerrix_fst/fst.h"

namespace kerrix_fst {
namespace {

using Bytes = std::vector<uint8_t>;

std::string hex(std::span<const uint8_t> bytes) {
  std::string out;
  for (uint8_t b : bytes) out += fmt::format("{}{:02X}", out.empty() ? "" : " ", b);
  return out;
}

// Entries must be in ascending byte order without duplicates, or insert throws.
Bytes build(const std::vector<std::pair<std::string, uint64_t>>& entries) {
  Builder builder;
  for (const auto& [key, value] : entries) builder.insert(key, value);
  return std::move(builder).finish();
}

std::string nodes_hex(const Bytes& bytes) {
  // Drops the 16 header bytes and the 16 footer bytes, so the first byte shown has address 16.
  return hex(std::span<const uint8_t>(bytes).subspan(16, bytes.size() - 32));
}

uint64_t root_of(const Bytes& bytes) {
  return Fst::open(bytes).meta().root_addr;
}

std::vector<std::pair<std::string, uint64_t>> all(const Stream& stream_in) {
  // next changes the stream, so a copy is walked, which also lets callers pass temporaries.
  Stream stream = stream_in;
  std::vector<std::pair<std::string, uint64_t>> out;
  while (auto item = stream.next()) out.emplace_back(std::string(item->first), item->second);
  return out;
}

TEST(FstFormat, EmptyMap) {
  Bytes bytes = build({});
  // The root is a node without transitions that isn't final: sizes, count and state, all zero, at
  // 16 to 18. Hence root address 0x12.
  EXPECT_EQ(hex(bytes),
            "02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
            "00 00 00 00 00 00 00 00 12 00 00 00 00 00 00 00");
  Fst fst = Fst::open(bytes);
  EXPECT_EQ(fst.get(""), std::nullopt);
  EXPECT_EQ(fst.get("a"), std::nullopt);
  EXPECT_TRUE(all(fst.stream()).empty());
}

TEST(FstFormat, OnlyTheEmptyKey) {
  Bytes bytes = build({{"", 0}});
  ASSERT_EQ(bytes.size(), 32u);
  Fst fst = Fst::open(bytes);
  // A final node without transitions or output takes no bytes, leaving only header and footer.
  EXPECT_EQ(fst.meta().root_addr, 0u);
  EXPECT_EQ(fst.get(""), 0u);
  EXPECT_EQ(fst.get("a"), std::nullopt);
  EXPECT_EQ(all(fst.stream()), (std::vector<std::pair<std::string, uint64_t>>{{"", 0}}));
}

TEST(FstFormat, SmallNodes) {
  Bytes a = build({{"a", 0}});
  // Read from the right: 85 is a single transition with code 5, 'a'; 10 says one distance byte and
  // no output; 00 leads to the empty final node.
  EXPECT_EQ(nodes_hex(a), "00 10 85");
  EXPECT_EQ(root_of(a), 18u);
  Bytes q = build({{"Q", 0}});
  // 'Q' has no code, so the state byte is a bare 80 and 51 holds the input.
  EXPECT_EQ(nodes_hex(q), "00 10 51 80");
  EXPECT_EQ(root_of(q), 19u);
  Bytes ab = build({{"a", 7}, {"b", 300}});
  // State 02 means two transitions, 12 one distance byte and two output bytes. 300 needs two
  // bytes, so 7 is stored just as wide. Reading leftwards, 'a' comes before 'b' in each group.
  EXPECT_EQ(nodes_hex(ab), "2C 01 07 00 00 00 62 61 12 02");
  EXPECT_EQ(root_of(ab), 25u);
  Fst fst = Fst::open(ab);
  EXPECT_EQ(fst.get("a"), 7u);
  EXPECT_EQ(fst.get("b"), 300u);
  EXPECT_EQ(fst.get("c"), std::nullopt);
  EXPECT_EQ(fst.len(), 2u);
}

TEST(FstFormat, OutputsArePushedTowardsTheRoot) {
  Fst fst = Fst::open(build({{"ab", 5}, {"ac", 3}}));
  Fst::Node root = fst.node(fst.meta().root_addr);
  ASSERT_EQ(root.count, 1u);
  Fst::Transition on_a = fst.transition(root, 0);
  // The common part of 5 and 3 sits on 'a', leaving 2 for 'b' and 0 for 'c', so 3 + 2 gives 5
  // again.
  EXPECT_EQ(on_a.output, 3u);
  Fst::Node below = fst.node(on_a.target);
  ASSERT_EQ(below.count, 2u);
  EXPECT_EQ(fst.transition(below, 0).output, 2u);
  EXPECT_EQ(fst.transition(below, 1).output, 0u);
  EXPECT_EQ(fst.get("ab"), 5u);
  EXPECT_EQ(fst.get("ac"), 3u);
  EXPECT_EQ(fst.get("a"), std::nullopt);
}

TEST(FstFormat, WideNodes) {
  // Pairs around each limit: the table starts at 33 transitions, the count leaves the state byte
  // at 64, and 256 no longer fits in the count byte.
  for (int n : {32, 33, 63, 64, 255, 256}) {
    std::vector<std::pair<std::string, uint64_t>> entries;
    // Uses the n highest byte values in ascending order; for n = 32 the keys are E0 to FF.
    for (int b = 0; b < n; ++b) entries.emplace_back(std::string(1, static_cast<char>(256 - n + b)), b * 1000);
    Bytes bytes = build(entries);
    Fst fst = Fst::open(bytes);
    uint64_t root = fst.meta().root_addr;
    Fst::Node node = fst.node(root);
    EXPECT_EQ(node.count, static_cast<uint32_t>(n));
    EXPECT_EQ(node.has_index, n > 32) << n;
    uint8_t state = bytes[root];
    if (n > 63) {
      EXPECT_EQ(state & 0x3F, 0) << n;
      EXPECT_EQ(bytes[root - 1], n == 256 ? 1 : n) << n;
    } else {
      EXPECT_EQ(state & 0x3F, n) << n;
    }
    for (const auto& [key, value] : entries) EXPECT_EQ(fst.get(key), value) << n;
    // Byte 255 - n lies just below the lowest key. For n = 256 it is -1, which becomes FF, the
    // last key, with value 255 * 1000.
    EXPECT_EQ(fst.get(std::string(1, static_cast<char>(255 - n))),
              n == 256 ? std::optional<uint64_t>(255000) : std::nullopt);
    EXPECT_EQ(all(fst.stream()), entries);
  }
}

TEST(FstFormat, CommonInputCodes) {
  EXPECT_EQ(nodes_hex(build({{"t", 0}})), "00 10 81");
  // 'G' is the last coded byte: 80 plus 63 is BF.
  EXPECT_EQ(nodes_hex(build({{"G", 0}})), "00 10 BF");
  // "Zt": the node on 't' targets the node written just before it, so it needs no address.
  Bytes two = build({{"Zt", 0}});
  // 'Z' has no code, so it is stored as 5A, and C0 marks a node whose target lies directly below.
  EXPECT_EQ(nodes_hex(two), "00 10 81 5A C0");
  EXPECT_EQ(Fst::open(two).get("Zt"), 0u);
}

TEST(FstErrors, Builder) {
  Builder builder;
  builder.insert("b", 1);
  try {
    builder.insert("b", 2);
    FAIL();
  } catch (const FstError& error) {
    EXPECT_EQ(error.kind(), FstError::Kind::DuplicateKey);
    EXPECT_STREQ(error.what(), "Error inserting duplicate key: b.");
  }
  try {
    builder.insert("a", 2);
    FAIL();
  } catch (const FstError& error) {
    EXPECT_EQ(error.kind(), FstError::Kind::OutOfOrder);
    EXPECT_STREQ(
        error.what(),
        "Error inserting out-of-order key: a. (Previous key was b.) Keys must be\ninserted in lexicographic order.");
  }
  builder.insert("c", 3);  // the builder is unchanged by refusals
  Fst fst = Fst::open(std::move(builder).finish());
  EXPECT_EQ(fst.get("b"), 1u);
  EXPECT_EQ(fst.get("c"), 3u);
  // The length is given because the key holds a zero byte; FF makes it invalid UTF-8.
  EXPECT_EQ(format_key(std::string("\xFF\x00", 2)), "[255, 0]");
}

TEST(FstErrors, Open) {
  Bytes valid = build({{"a", 1}});
  // 31 bytes are too few for header and footer. 33 zero bytes give root address 0 together with a
  // stray node byte; byte 0 is set to 2 so that the version check passes.
  for (size_t size : {31u, 33u}) {
    Bytes bytes(size, 0);
    bytes[0] = 2;
    try {
      (void)Fst::open(bytes);
      FAIL() << size;
    } catch (const FstError& error) {
      EXPECT_EQ(error.kind(), FstError::Kind::Format);
      EXPECT_EQ(std::string(error.what()),
                "Error opening FST: An unknown error occurred. This usually means you're trying\nto read data that "
                "isn't actually an encoded FST.");
    }
  }
  Bytes version3 = valid;
  // The version is little-endian, so its first byte alone turns 2 into 3.
  version3[0] = 3;
  try {
    (void)Fst::open(version3);
    FAIL();
  } catch (const FstError& error) {
    EXPECT_EQ(error.kind(), FstError::Kind::ApiVersion);
    EXPECT_TRUE(
        std::string(error.what()).starts_with("Error opening FST: expected API version 2, got API version 3.\n"));
  }
}

TEST(FstStream, Bounds) {
  Fst fst = Fst::open(build({{"a", 0}, {"b", 1}, {"ba", 2}, {"c", 3}}));
  using List = std::vector<std::pair<std::string, uint64_t>>;
  EXPECT_EQ(all(fst.range().ge("b").into_stream()), (List{{"b", 1}, {"ba", 2}, {"c", 3}}));
  // "ba" extends "b" and sorts after it, so it stays in when "b" is left out, and falls outside
  // le("b") below.
  EXPECT_EQ(all(fst.range().gt("b").into_stream()), (List{{"ba", 2}, {"c", 3}}));
  EXPECT_EQ(all(fst.range().ge("b").lt("c").into_stream()), (List{{"b", 1}, {"ba", 2}}));
  EXPECT_EQ(all(fst.range().ge("bb").into_stream()), (List{{"c", 3}}));
  EXPECT_EQ(all(fst.range().le("b").into_stream()), (List{{"a", 0}, {"b", 1}}));
  EXPECT_EQ(all(fst.range().gt("c").into_stream()), List{});
}

TEST(FstStream, Union) {
  Fst one = Fst::open(build({{"a", 1}, {"c", 2}}));
  Fst two = Fst::open(build({{"c", 3}}));
  Fst three = Fst::open(build({{"b", 4}}));
  std::vector<Stream> streams{one.stream(), two.stream(), three.stream()};
  StreamUnion merged(std::move(streams));
  using Pairs = std::vector<std::pair<size_t, uint64_t>>;
  auto a = merged.next();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->first, "a");
  EXPECT_EQ(a->second, (Pairs{{0, 1}}));
  auto b = merged.next();
  ASSERT_TRUE(b);
  EXPECT_EQ(b->first, "b");
  EXPECT_EQ(b->second, (Pairs{{2, 4}}));
  auto c = merged.next();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->first, "c");
  // Each pair is a stream's position in the vector and its output; 2 comes before 3 because
  // outputs decide the order.
  EXPECT_EQ(c->second, (Pairs{{0, 2}, {1, 3}}));
  EXPECT_FALSE(merged.next());
  // A finished union keeps returning nothing.
  EXPECT_FALSE(merged.next());
}

}  // namespace
}  // namespace kerrix_fst
