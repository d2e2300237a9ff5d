// Every fixture tokenizer against the expectations written by fixtures/generate.mjs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "corvane/tokenizer.h"
#include "test_paths.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const fs::path kFixtures = CORVANE_TOKENIZER_FIXTURES;

// A file that cannot be opened reads as empty input, on which `json::parse` throws.
json read_json(const fs::path& path) {
  std::ifstream in(path);
  return json::parse(in);
}

// Null stands for no truncation, which also clears the limit left by the previous case.
std::optional<corvane::TruncationParams> truncation_of(const json& value) {
  if (value.is_null()) return std::nullopt;
  return corvane::TruncationParams{.max_length = value.get<std::size_t>()};
}

// Both keys must be present, since indexing a const `json` with a missing key is undefined; "pair"
// may be null.
std::string describe(const json& input) {
  std::string text = input["text"].dump();
  if (!input["pair"].is_null()) text += " + " + input["pair"].dump();
  return text.size() > 160 ? text.substr(0, 160) + "..." : text;
}

// `EXPECT_EQ` rather than `ASSERT_EQ`, so one mismatch still lets the other two fields be
// reported.
void expect_encoding(const corvane::Encoding& actual, const json& expected, const std::string& what) {
  EXPECT_EQ(actual.ids, expected["ids"].get<std::vector<uint32_t>>()) << what;
  EXPECT_EQ(actual.type_ids, expected["type_ids"].get<std::vector<uint32_t>>()) << what;
  EXPECT_EQ(actual.attention_mask, expected["attention_mask"].get<std::vector<uint32_t>>()) << what;
}

// GoogleTest builds a new object for each test, so padding and truncation set in one test do not
// reach another.
class OracleTest : public testing::TestWithParam<std::string> {
 protected:
  corvane::Tokenizer tokenizer = corvane::Tokenizer::from_file(kFixtures / GetParam() / "tokenizer.json");
  json expected = read_json(kFixtures / GetParam() / "expected.json");
};

TEST_P(OracleTest, SingleTextsAndPairsMatchTheReference) {
  // A tokenizer.json may declare its own padding, which would lengthen single encodings.
  tokenizer.set_padding(std::nullopt);
  for (const auto& c : expected["cases"]) {
    tokenizer.set_truncation(truncation_of(c["max_length"]));
    const std::string text = c["text"].get<std::string>();
    const auto encoding =
        c["pair"].is_null() ? tokenizer.encode(text) : tokenizer.encode_pair(text, c["pair"].get<std::string>());
    expect_encoding(encoding, c, describe(c) + " max_length " + c["max_length"].dump());
  }
}

TEST_P(OracleTest, BatchesArePaddedToTheLongest) {
  for (const auto& b : expected["batches"]) {
    tokenizer.set_truncation(truncation_of(b["max_length"]));
    tokenizer.set_padding(corvane::PaddingParams{.pad_id = b["pad_id"].get<uint32_t>()});
    const auto& inputs = b["inputs"];
    std::vector<corvane::Encoding> batch;
    // The first input decides for the whole batch. A null pair further on would make
    // `get<std::string>` throw.
    if (inputs[0]["pair"].is_null()) {
      std::vector<std::string> texts;
      for (const auto& input : inputs) texts.push_back(input["text"].get<std::string>());
      batch = tokenizer.encode_batch(texts);
    } else {
      std::vector<std::pair<std::string, std::string>> pairs;
      for (const auto& input : inputs)
        pairs.emplace_back(input["text"].get<std::string>(), input["pair"].get<std::string>());
      batch = tokenizer.encode_pair_batch(pairs);
    }
    // Stops the test here on a mismatch, because the loop below indexes both lists.
    ASSERT_EQ(batch.size(), b["encodings"].size());
    for (std::size_t i = 0; i < batch.size(); ++i) expect_encoding(batch[i], b["encodings"][i], describe(inputs[i]));
  }
}

std::vector<std::string> fixture_names() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(kFixtures)) {
    // Only directories with expectations become test cases.
    if (fs::exists(entry.path() / "expected.json")) names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no specified order; sorting keeps the order of the tests stable.
  std::sort(names.begin(), names.end());
  return names;
}

// Test names may hold only letters, digits and underscores, so "bert-cased" becomes "bert_cased".
// Two fixtures that differ only in "-" and "_" would clash.
INSTANTIATE_TEST_SUITE_P(Fixtures, OracleTest, testing::ValuesIn(fixture_names()), [](const auto& info) {
  std::string name = info.param;
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
});

}  // namespace
