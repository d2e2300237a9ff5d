#include "fts/fts_store.h"

#include <gtest/gtest.h>

#include "common/error.h"
#include "test_support/temp_dir.h"

namespace vexdig::fts {
namespace {

TEST(FtsStoreTest, OpenWithoutAnIndexNamesTheFolder) {
  test_support::TempDir store;
  try {
    (void)FtsStore::open(store.path());
    FAIL() << "opened a missing index";
  } catch (const Error& error) {
    EXPECT_EQ(error.message(), "FTS index not found at \"" + (store.path() / "fts").string() + "\"");
  }
  // A folder without the meta file is no index either.
  store.mkdir("fts");
  EXPECT_THROW((void)FtsStore::open(store.path()), Error);
}

TEST(FtsStoreTest, WithoutTheEngineNothingIsCreated) {
  static_assert(!FtsStore::kEngineAvailable);
  test_support::TempDir store;
  EXPECT_THROW((void)FtsStore::create(store.path()), Error);
  EXPECT_FALSE(std::filesystem::exists(store.path() / "fts"));
}

TEST(FtsStoreTest, QuotedPathEscapes) {
  struct Case {
    std::string path;
    std::string quoted;
  };
  const Case cases[] = {
      {"/p/.vexdig.db/fts", "\"/p/.vexdig.db/fts\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"tab\there\nnl", "\"tab\\there\\nnl\""},
      {"bell\x07", "\"bell\\u{7}\""},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
      {"bad\xFF\xC3", "\"bad\\xFF\\xC3\""},
  };
  for (const Case& c : cases) EXPECT_EQ(quoted_path(c.path), c.quoted) << c.path;
}

}  // namespace
}  // namespace vexdig::fts
