#include "fts/fts_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "common/error.h"
#include "kerrix/directory/mmap_directory.h"
#include "kerrix/index/index.h"
#include "test_support/temp_dir.h"

namespace vexdig::fts {
namespace {

namespace fs = std::filesystem;
using ::testing::IsEmpty;

std::string error_of(const std::function<void()>& body) {
  try {
    body();
  } catch (const Error& error) {
    return error.message();
  }
  return "no error";
}

nlohmann::json read_meta(const fs::path& store) {
  std::ifstream in(store / "fts" / "meta.json");
  return nlohmann::json::parse(in);
}

// An index in `store`/fts with the text fields `names`, as another program could leave it.
void create_foreign_index(const fs::path& store, const std::vector<std::string>& names) {
  fs::create_directories(store / "fts");
  kerrix::SchemaBuilder builder;
  for (const std::string& name : names) {
    builder.add_field({name, kerrix::FieldType::text({.indexing = kerrix::TextFieldIndexing{}, .stored = true})});
  }
  (void)kerrix::IndexBuilder().set_schema(std::move(builder).build()).create(
      std::make_unique<kerrix::MmapDirectory>(kerrix::MmapDirectory::open(store / "fts")));
}

TEST(FtsStoreTest, CreateWritesTheFiveFieldSchema) {
  test_support::TempDir store;
  const FtsStore created = FtsStore::create(store.path());
  EXPECT_EQ(created.num_docs(), 0u);
  EXPECT_THAT(created.chunk_ids(), IsEmpty());
  EXPECT_EQ(created.synced_sequence(), std::nullopt);
  struct stat status {};
  ASSERT_EQ(::stat((store.path() / "fts").c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));

  const nlohmann::json meta = read_meta(store.path());
  EXPECT_EQ(meta["index_settings"], nlohmann::json::parse(R"({"docstore_compression": "lz4", "docstore_blocksize": 16384})"));
  const nlohmann::json words = {{"record", "position"}, {"fieldnorms", true}, {"tokenizer", "default"}};
  const nlohmann::json whole = {{"record", "basic"}, {"fieldnorms", true}, {"tokenizer", "raw"}};
  const nlohmann::json expected = {
      {{"name", "chunk_id"},
       {"type", "u64"},
       {"options", {{"indexed", true}, {"fieldnorms", false}, {"fast", false}, {"stored", true}}}},
      {{"name", "content"}, {"type", "text"}, {"options", {{"indexing", words}, {"stored", false}, {"fast", false}}}},
      {{"name", "path"}, {"type", "text"}, {"options", {{"indexing", whole}, {"stored", true}, {"fast", false}}}},
      {{"name", "signature"}, {"type", "text"}, {"options", {{"indexing", words}, {"stored", false}, {"fast", false}}}},
      {{"name", "kind"}, {"type", "text"}, {"options", {{"indexing", whole}, {"stored", true}, {"fast", false}}}},
  };
  EXPECT_EQ(meta["schema"], expected);
  EXPECT_EQ(meta["segments"], nlohmann::json::array());
  EXPECT_FALSE(meta.contains("payload"));

  // The store's own index opens, for writing and for reading.
  EXPECT_EQ(FtsStore::create(store.path()).num_docs(), 0u);
  EXPECT_EQ(FtsStore::open(store.path()).num_docs(), 0u);
}

TEST(FtsStoreTest, OpenWithoutAnIndexNamesTheFolderAndCreatesNothing) {
  test_support::TempDir store;
  const std::string expected = "FTS index not found at \"" + (store.path() / "fts").string() + "\"";
  EXPECT_EQ(error_of([&] { (void)FtsStore::open(store.path()); }), expected);
  EXPECT_FALSE(fs::exists(store.path() / "fts"));
  EXPECT_FALSE(FtsStore::exists(store.path()));
  // A folder without the meta file is no index either.
  store.mkdir("fts");
  EXPECT_EQ(error_of([&] { (void)FtsStore::open(store.path()); }), expected);
  EXPECT_THAT(std::vector<fs::directory_entry>(fs::directory_iterator(store.path() / "fts"), {}), IsEmpty());
}

TEST(FtsStoreTest, OpenNamesTheFirstMissingField) {
  struct Case {
    std::vector<std::string> fields;
    std::string error;
  };
  const Case cases[] = {
      {{"content", "path", "signature", "kind"}, "Missing chunk_id field"},
      {{"kind", "signature", "path", "chunk_id"}, "Missing content field"},
      {{"chunk_id", "content", "signature"}, "Missing path field"},
      {{"chunk_id", "content", "path", "kind"}, "Missing signature field"},
      {{"chunk_id", "content", "path", "signature", "other"}, "Missing kind field"},
  };
  for (const Case& c : cases) {
    test_support::TempDir store;
    create_foreign_index(store.path(), c.fields);
    EXPECT_EQ(error_of([&] { (void)FtsStore::open(store.path()); }), c.error);
  }
}

TEST(FtsStoreTest, CreateRefusesAnIndexOfAnotherSchema) {
  test_support::TempDir store;
  // The five names, but text fields throughout: values would land under the wrong options.
  create_foreign_index(store.path(), {"chunk_id", "content", "path", "signature", "kind"});
  const std::string expected = "The full-text index at \"" + (store.path() / "fts").string() + "\" has another schema";
  try {
    (void)FtsStore::create(store.path());
    FAIL() << "accepted another schema";
  } catch (const SchemaMismatch& error) {
    EXPECT_EQ(error.message(), expected);
  }
  // Reading it is still possible: every field is there.
  EXPECT_EQ(FtsStore::open(store.path()).num_docs(), 0u);
}

TEST(FtsStoreTest, ADamagedMetaFileIsTheEnginesError) {
  test_support::TempDir store;
  store.write("fts/meta.json", "{ not json");
  const std::string error = error_of([&] { (void)FtsStore::open(store.path()); });
  EXPECT_NE(error.find("meta.json"), std::string::npos) << error;
  EXPECT_NE(error_of([&] { (void)FtsStore::create(store.path()); }), "no error");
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
