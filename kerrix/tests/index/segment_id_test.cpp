/*
 * Pins down the text forms, parsing, random generation and byte order of SegmentId, and the file
 * names built from an id, a component and an opstamp. One constant id serves as the reference for
 * parsing, printing and naming, so its digits recur in the expected strings. These names and forms
 * end up on disk, so a change that breaks these tests also affects existing index folders.
 */
#include "kerrix/index/segment_id.h"

#include <gtest/gtest.h>

#include <regex>
#include <unordered_set>

#include "kerrix/index/segment_component.h"
#include "kerrix/schema/schema_error.h"

namespace kerrix {
namespace {

const SegmentId kFixed = SegmentId::from_uuid_string("0123abcd-4567-49ef-8123-456789abcdef");

TEST(SegmentIdTest, GeneratedIdsAreVersionFourWithVariantBitsAndDistinct) {
  const std::regex plain("^[0-9a-f]{32}$");
  const std::regex hyphenated("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::unordered_set<SegmentId> seen;
  for (int i = 0; i < 1000; ++i) {
    const SegmentId id = SegmentId::generate_random();
    // The high half of byte 6 is the version and must be 4. The top two bits of byte 8 must be
    // binary 10, which is why the pattern allows 8, 9, a or b there; in kFixed these bytes are
    // 0x49 and 0x81.
    EXPECT_EQ(id.bytes()[6] >> 4, 4);
    EXPECT_EQ(id.bytes()[8] >> 6, 2);
    EXPECT_TRUE(std::regex_match(id.uuid_string(), plain)) << id.uuid_string();
    EXPECT_TRUE(std::regex_match(id.hyphenated_string(), hyphenated)) << id.hyphenated_string();
    EXPECT_EQ(SegmentId::from_uuid_string(id.hyphenated_string()), id);
    EXPECT_TRUE(seen.insert(id).second);
  }
}

TEST(SegmentIdTest, TextForms) {
  EXPECT_EQ(kFixed.uuid_string(), "0123abcd456749ef8123456789abcdef");
  EXPECT_EQ(kFixed.hyphenated_string(), "0123abcd-4567-49ef-8123-456789abcdef");
  EXPECT_EQ(kFixed.short_uuid_string(), "0123abcd");
  EXPECT_EQ(kFixed.debug_string(), "Seg(\"0123abcd\")");
}

TEST(SegmentIdTest, ParsingAcceptsBothCasesAndBothFormsAndRefusesOthers) {
  for (const char* text : {"0123ABCD-4567-49EF-8123-456789ABCDEF", "0123abcd456749ef8123456789abcdef",
                           "0123ABCD456749EF8123456789ABCDEF"}) {
    EXPECT_EQ(SegmentId::from_uuid_string(text), kFixed) << text;
  }
  // The last three texts are 36 characters long, so the length alone does not refuse them: one has
  // the digit `g`, the other two have hyphens in the wrong places.
  for (const char* text : {"", "0123abcd", "0123abcd-4567-49ef-8123-456789abcdeg",
                           "0123abcd-456749ef-8123-456789abcdef-", "0123abcd4567-49ef-8123-456789abcdef0"}) {
    EXPECT_THROW((void)SegmentId::from_uuid_string(text), SchemaError) << text;
  }
}

TEST(SegmentIdTest, OrderAndEqualityFollowTheBytes) {
  // The braces set all bytes to zero, so the two ids differ in their first byte only.
  SegmentId::Bytes low{};
  SegmentId::Bytes high{};
  high[0] = 1;
  EXPECT_LT(SegmentId::from_bytes(low), SegmentId::from_bytes(high));
  EXPECT_EQ(SegmentId::from_bytes(high), SegmentId::from_bytes(high));
}

TEST(SegmentComponentTest, FileNames) {
  struct Case {
    SegmentComponent component;
    Opstamp opstamp;
    const char* suffix;
  };
  // The opstamp shows up only in the name of the Delete file: Store at 57 is named as at 0, while
  // Delete becomes `.57.del`.
  const Case cases[] = {
      {SegmentComponent::Postings, 0, ".idx"},         {SegmentComponent::Positions, 0, ".pos"},
      {SegmentComponent::FastFields, 0, ".fast"},      {SegmentComponent::FieldNorms, 0, ".fieldnorm"},
      {SegmentComponent::Terms, 0, ".term"},           {SegmentComponent::Store, 0, ".store"},
      {SegmentComponent::TempStore, 0, ".store.temp"}, {SegmentComponent::Delete, 0, ".0.del"},
      {SegmentComponent::Delete, 57, ".57.del"},       {SegmentComponent::Store, 57, ".store"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(segment_file_name(kFixed, c.component, c.opstamp),
              "0123abcd456749ef8123456789abcdef" + std::string(c.suffix));
  }
  // The table above covers these eight; a component added later fails here until the count is
  // changed.
  EXPECT_EQ(kAllSegmentComponents.size(), 8u);
}

}  // namespace
}  // namespace kerrix
