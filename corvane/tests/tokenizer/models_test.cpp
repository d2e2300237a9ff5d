// Model and component options that the reference fixtures leave out or that the
// reference handles differently: Unigram byte fallback, BPE unknown handling, Metaspace
// "first", and the Precompiled character map.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "corvane/error.h"
#include "corvane/tokenizer.h"
#include "precompiled.h"

namespace {

using nlohmann::json;

// The description goes through its JSON text, so each call parses it afresh and later edits to the
// `json` object reach only tokenizers loaded after them.
corvane::Tokenizer load(const json& description) {
  return corvane::Tokenizer::from_json(description.dump());
}

// Passing `false` leaves out the special tokens, so the expected ids are the model's output alone.
std::vector<uint32_t> ids_of(const corvane::Tokenizer& tokenizer, const std::string& text) {
  return tokenizer.encode(text, false).ids;
}

TEST(Unigram, UnknownCharactersAreFusedOrSpelledInBytes) {
  // ids: <unk>=0, a=1, b=2, ab=3, <0xC3>=4, <0xA9>=5
  json vocab =
      json::array({{"<unk>", 0.0}, {"a", -2.0}, {"b", -2.0}, {"ab", -3.0}, {"<0xC3>", -1.0}, {"<0xA9>", -1.0}});
  // A Unigram token's id is its position in the vocabulary array, so reordering the entries
  // changes the expected ids.
  json description = {{"model", {{"type", "Unigram"}, {"unk_id", 0}, {"vocab", vocab}}}};
  // "ab" as one token scores -3, better than "a" plus "b" at -4, so id 3 wins. The neighbouring
  // unknowns x and y fuse into a single 0.
  EXPECT_EQ(ids_of(load(description), "abxyb"), (std::vector<uint32_t>{3, 0, 2}));
  EXPECT_EQ(ids_of(load(description), "aé"), (std::vector<uint32_t>{1, 0}));
  description["model"]["byte_fallback"] = true;
  // é is the bytes C3 A9 in UTF-8, and both have a `<0x..>` entry, so it is spelled as 4, 5.
  EXPECT_EQ(ids_of(load(description), "aé"), (std::vector<uint32_t>{1, 4, 5}));
  // ü is C3 BC. Fallback needs an entry for each byte of the character, otherwise the whole
  // character becomes one unknown and the C3 entry goes unused.
  EXPECT_EQ(ids_of(load(description), "aü"), (std::vector<uint32_t>{1, 0}));  // <0xBC> is missing
  // `byte_fallback` is still on here, but "x" has no byte entry either, so with no unknown id
  // nothing can stand for it.
  description["model"].erase("unk_id");
  EXPECT_THROW((void)ids_of(load(description), "x"), corvane::Error);
}

TEST(Bpe, UnknownCharactersAndMergeOptions) {
  // "a##b" is a decoy: if a merge kept the prefix of its right-hand part, the prefixed case below
  // would give 5 instead of 3.
  json vocab = {{"<unk>", 0}, {"a", 1}, {"b", 2}, {"ab", 3}, {"##b", 4}, {"a##b", 5}, {"abab", 6}};
  json description = {{"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", json::array({"a b", "ab ab"})}}}};
  // Without an unknown token the characters are dropped and their neighbours merge.
  EXPECT_EQ(ids_of(load(description), "abxxab"), (std::vector<uint32_t>{6}));
  description["model"]["unk_token"] = "<unk>";
  // The unknowns now hold their places between the two "ab" tokens, so the "ab ab" merge no longer
  // applies.
  EXPECT_EQ(ids_of(load(description), "abxxab"), (std::vector<uint32_t>{3, 0, 0, 3}));
  description["model"]["fuse_unk"] = true;
  EXPECT_EQ(ids_of(load(description), "abxxab"), (std::vector<uint32_t>{3, 0, 3}));
  EXPECT_EQ(ids_of(load(description), "abab"), (std::vector<uint32_t>{6}));
  // A continuing-subword prefix joins without being repeated in the merged token.
  json prefixed = {{"model",
                    {{"type", "BPE"},
                     {"vocab", vocab},
                     {"continuing_subword_prefix", "##"},
                     {"merges", json::array({json::array({"a", "##b"})})}}}};
  // The second letter is looked up as "##b", and merging "a" with "##b" yields "ab", id 3.
  EXPECT_EQ(ids_of(load(prefixed), "ab"), (std::vector<uint32_t>{3}));
  // Only a character after the first of a word takes the prefix: the first b is 2, the second is
  // "##b", 4. No merge covers the pair.
  EXPECT_EQ(ids_of(load(prefixed), "bb"), (std::vector<uint32_t>{2, 4}));
  // With ignore_merges a word found in the vocabulary is taken whole.
  description["model"]["merges"] = json::array({"a b"});
  // With the "ab ab" merge gone, merging stops at two "ab" tokens although "abab" is in the
  // vocabulary. This is the baseline for the `ignore_merges` case.
  EXPECT_EQ(ids_of(load(description), "abab"), (std::vector<uint32_t>{3, 3}));
  description["model"]["ignore_merges"] = true;
  EXPECT_EQ(ids_of(load(description), "abab"), (std::vector<uint32_t>{6}));
}

TEST(Metaspace, PrependSchemeFirstOnlyMarksTheStartOfTheInput) {
  // Ids by position: the marked "a" is 1, the plain "a" is 2, the marker alone is 3. The literal
  // is split because a hex escape would otherwise take the following "a" as another digit.
  json vocab = json::array({{"<unk>", 0.0},
                            {"\xE2\x96\x81"
                             "a",
                             -1.0},
                            {"a", -1.0},
                            {"\xE2\x96\x81", -5.0}});
  // WhitespaceSplit runs first and removes the space, so a marker in the output can come only from
  // the prepend scheme, not from a replaced space.
  json description = {{"pre_tokenizer",
                       {{"type", "Sequence"},
                        {"pretokenizers",
                         {{{"type", "WhitespaceSplit"}},
                          {{"type", "Metaspace"}, {"replacement", "\xE2\x96\x81"}, {"prepend_scheme", "first"}}}}}},
                      {"model", {{"type", "Unigram"}, {"unk_id", 0}, {"vocab", vocab}}}};
  // Both words reach Metaspace as separate pieces, but only the one at the start of the input is
  // marked, hence 1 then 2.
  EXPECT_EQ(ids_of(load(description), "a a"), (std::vector<uint32_t>{1, 2}));
  description["pre_tokenizer"]["pretokenizers"][1]["prepend_scheme"] = "always";
  EXPECT_EQ(ids_of(load(description), "a a"), (std::vector<uint32_t>{1, 1}));
  description["pre_tokenizer"]["pretokenizers"][1]["prepend_scheme"] = "never";
  EXPECT_EQ(ids_of(load(description), "a a"), (std::vector<uint32_t>{2, 2}));
}

// Builds a character map blob: a double array over the keys, then the NUL-ended texts.
std::string charsmap(const std::map<std::string, std::string>& rules) {
  std::vector<uint32_t> units(1, 0);
  std::set<uint32_t> used_bases;  // a base serves one node only, or labels alone cannot tell parents apart
  std::string texts;
  // Bits 10 and up hold the offset. The low ten bits are kept, because they carry the node's label
  // and its leaf flag.
  auto set_offset = [](uint32_t& unit, uint32_t offset) { unit = (unit & 0x3FFu) | (offset << 10); };
  // A zero unit counts as free, and asking about an index past the end grows the array. Growing
  // may move the storage, so units are reached by index and no reference is held across a call.
  auto free_at = [&](std::size_t i) {
    if (i >= units.size()) units.resize(i + 1, 0);
    return units[i] == 0;
  };
  // Places the children (and the leaf) of the node at `node`, which spells `prefix`.
  std::function<void(std::size_t, const std::string&)> place = [&](std::size_t node, const std::string& prefix) {
    std::map<unsigned char, bool> children;
    bool leaf = false;
    for (const auto& [key, value] : rules) {
      if (key.size() > prefix.size() && key.compare(0, prefix.size(), prefix) == 0) {
        children[static_cast<unsigned char>(key[prefix.size()])] = true;
      }
      // A node can be a leaf and have children too, as "ab" does when "abc" is also a key.
      leaf = leaf || key == prefix;
    }
    uint32_t base = 1;
    for (;; ++base) {
      // A child with label c lives at `base ^ c` and the leaf value at `base`. The comparison with
      // `node` protects the root, whose unit is still 0 and looks free: base 0x61 with label 0x61
      // would land on index 0.
      bool fits = !used_bases.contains(base) && (!leaf || (base != node && free_at(base)));
      for (auto [c, unused] : children) fits = fits && (base ^ c) != node && free_at(base ^ c);
      if (fits && (leaf || !children.empty())) break;
      // Reached only for an empty rule map, where no base would ever satisfy the break above.
      if (!leaf && children.empty()) return;
    }
    used_bases.insert(base);
    // The offset is relative to the node: XORing it with the node's index gives `base` back.
    set_offset(units[node], base ^ static_cast<uint32_t>(node));
    // Bit 8 marks a node where a key ends. The unit at `base` has bit 31 set and holds the
    // position in `texts` where the replacement starts, so the size is read before the text is
    // appended.
    if (leaf) {
      units[node] |= 1u << 8;
      units[base] = (1u << 31) | static_cast<uint32_t>(texts.size());
      texts += rules.at(prefix) + '\0';
    }
    // All children claim their units before any of them is expanded, otherwise a grandchild could
    // take a sibling's slot.
    for (auto [c, unused] : children) units[base ^ c] = c;
    for (auto [c, unused] : children) place(base ^ c, prefix + static_cast<char>(c));
  };
  place(0, "");
  std::string blob(4, '\0');
  // The header is the length of the array in bytes, not units, and is written little-endian
  // whatever the host's byte order.
  const auto size = static_cast<uint32_t>(units.size() * 4);
  for (int i = 0; i < 4; ++i) blob[static_cast<std::size_t>(i)] = static_cast<char>((size >> (8 * i)) & 0xFF);
  for (uint32_t unit : units) {
    for (int i = 0; i < 4; ++i) blob.push_back(static_cast<char>((unit >> (8 * i)) & 0xFF));
  }
  return blob + texts;
}

TEST(Precompiled, LongestKnownPrefixIsReplaced) {
  // Full-width A, the "fi" ligature, and a sequence key that is longer than its prefix key.
  corvane::tokenization::PrecompiledMap map(
      charsmap({{"\xEF\xBC\xA1", "A"}, {"\xEF\xAC\x81", "fi"}, {"ab", "X"}, {"abc", "Y"}, {"\xC2\xA0", " "}}));
  // "abcab" gives "YX" because "abc" wins over "ab". In "aab" the first "a" starts no complete
  // key, so it is copied and matching resumes at the next character.
  struct Case {
    std::string input, expected;
  } cases[] = {
      {"\xEF\xBC\xA1\xEF\xAC\x81nd", "Afind"},
      {"abcab", "YX"},
      {"a\xC2\xA0"
       "b",
       "a b"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"", ""},
      {"aab", "aX"},
  };
  for (const auto& c : cases) EXPECT_EQ(map.apply(c.input), c.expected) << c.input;
  // One byte cannot hold the four-byte length header.
  EXPECT_THROW(corvane::tokenization::PrecompiledMap("\x08"), corvane::Error);
}

TEST(Precompiled, NormalizerReadsBase64AndAcceptsAnEmptyMap) {
  const std::string blob = charsmap({{"\xEF\xBC\xA1", "A"}});
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string base64;
  // The single rule gives 239 units, so the blob is 4 + 956 + 2 = 962 bytes. The last step has two
  // bytes left and ends in one "=".
  for (std::size_t i = 0; i < blob.size(); i += 3) {
    // The casts to `unsigned char` keep bytes from 0x80 up from being sign-extended into the other
    // bits of the chunk.
    uint32_t chunk = static_cast<unsigned char>(blob[i]) << 16;
    if (i + 1 < blob.size()) chunk |= static_cast<unsigned char>(blob[i + 1]) << 8;
    if (i + 2 < blob.size()) chunk |= static_cast<unsigned char>(blob[i + 2]);
    base64 += alphabet[(chunk >> 18) & 63];
    base64 += alphabet[(chunk >> 12) & 63];
    base64 += i + 1 < blob.size() ? alphabet[(chunk >> 6) & 63] : '=';
    base64 += i + 2 < blob.size() ? alphabet[chunk & 63] : '=';
  }
  json vocab = {{"[UNK]", 0}, {"A", 1}, {"b", 2}};
  json description = {{"normalizer", {{"type", "Precompiled"}, {"precompiled_charsmap", base64}}},
                      {"pre_tokenizer", {{"type", "WhitespaceSplit"}}},
                      {"model", {{"type", "WordPiece"}, {"vocab", vocab}}}};
  EXPECT_EQ(ids_of(load(description), "\xEF\xBC\xA1 b"), (std::vector<uint32_t>{1, 2}));
  description["normalizer"]["precompiled_charsmap"] = nullptr;
  // With a null map the full-width A passes through unchanged and is unknown to the vocabulary,
  // hence 0.
  EXPECT_EQ(ids_of(load(description), "\xEF\xBC\xA1 b"), (std::vector<uint32_t>{0, 2}));
}

}  // namespace
