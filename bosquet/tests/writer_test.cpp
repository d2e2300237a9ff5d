/*
 * Tests how the writer adds and removes items before any build. Each test writes to a fresh
 * environment and reads the records back through the same uncommitted transaction. They look at
 * the two kinds of record an item leaves, its leaf and its change mark, by listing ids under the
 * index and mode.
 */
#include "bosquet/writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bosquet/error.h"
#include "bosquet/key.h"
#include "bosquet/node.h"
#include "bosquet/prefix_scan.h"
#include "test_index.h"

namespace bosquet {
namespace {

using ::testing::ElementsAre;
using testing::TestIndex;

// Borrows from `key`, so the view must not outlive the expression that made a temporary key.
Bytes key_bytes(const KeyBytes& key) {
  return {key.data(), key.size()};
}

// The second put replaces the first: one leaf and one mark remain, and the norm is that of {0, 2},
// which is 2, not the 5 of {3, 4}.
TEST(WriterItems, PutStoresLeafAndChangeMark) {
  TestIndex index;
  lmdb::Txn txn = lmdb::Txn::begin_write(index.env);
  Writer writer(index.db, 0, 2);
  writer.put_item(txn, 9, std::vector<float>{3, 4});
  writer.put_item(txn, 9, std::vector<float>{0, 2});
  EXPECT_THAT(ids_with_prefix(txn, index.db, 0, NodeMode::Item), ElementsAre(9));
  EXPECT_THAT(ids_with_prefix(txn, index.db, 0, NodeMode::Updated), ElementsAre(9));
  LeafNode leaf = decode_leaf(*txn.get(index.db, key_bytes(encode_key({0, NodeMode::Item, 9}))));
  EXPECT_EQ(leaf.norm, 2.0f);
  EXPECT_THAT(leaf.vector.to_vec(), ElementsAre(0.0f, 2.0f));
}

TEST(WriterItems, WrongDimensionWritesNothing) {
  TestIndex index;
  lmdb::Txn txn = lmdb::Txn::begin_write(index.env);
  Writer writer(index.db, 0, 3);
  try {
    writer.put_item(txn, 1, std::vector<float>{1, 2});
    FAIL() << "accepted";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::InvalidVecDimension);
    EXPECT_STREQ(e.what(), "Invalid vector dimensions. Got 2 but expected 3");
  }
  // The cursor looks at the whole database, so a stray change mark would fail the test as well as
  // a leaf.
  lmdb::Cursor cursor(txn, index.db);
  EXPECT_FALSE(cursor.first());
}

TEST(WriterItems, RemoveReportsWhetherTheItemExisted) {
  TestIndex index;
  lmdb::Txn txn = lmdb::Txn::begin_write(index.env);
  Writer writer(index.db, 0, 2);
  // Removing an absent item must not leave a mark either.
  EXPECT_FALSE(writer.remove_item(txn, 4));
  EXPECT_TRUE(ids_with_prefix(txn, index.db, 0, NodeMode::Updated).empty());
  writer.put_item(txn, 4, std::vector<float>{1, 0});
  EXPECT_TRUE(writer.remove_item(txn, 4));
  EXPECT_FALSE(writer.remove_item(txn, 4));
  EXPECT_TRUE(ids_with_prefix(txn, index.db, 0, NodeMode::Item).empty());
  // The mark outlives the item, and the failed second removal does not clear it.
  EXPECT_THAT(ids_with_prefix(txn, index.db, 0, NodeMode::Updated), ElementsAre(4));
}

TEST(WriterItems, IndexesSharingADatabaseStaySeparate) {
  TestIndex index;
  lmdb::Txn txn = lmdb::Txn::begin_write(index.env);
  Writer first(index.db, 0, 2), second(index.db, 1, 2);
  first.put_item(txn, 1, std::vector<float>{1, 0});
  second.put_item(txn, 2, std::vector<float>{0, 1});
  second.put_item(txn, 3, std::vector<float>{0, 1});
  EXPECT_THAT(ids_with_prefix(txn, index.db, 0, NodeMode::Item), ElementsAre(1));
  EXPECT_THAT(ids_with_prefix(txn, index.db, 1, NodeMode::Item), ElementsAre(2, 3));
  // Taking the marks of index 1 must leave the mark of index 0 in place, though both lie in one
  // database.
  EXPECT_THAT(take_ids_with_prefix(txn, index.db, 1, NodeMode::Updated), ElementsAre(2, 3));
  EXPECT_THAT(ids_with_prefix(txn, index.db, 0, NodeMode::Updated), ElementsAre(1));
}

}  // namespace
}  // namespace bosquet
