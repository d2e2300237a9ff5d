/*
 * Tests the records that describe a segment and the inventory that keeps track of them. A
 * SegmentMeta is a handle whose copies share one tracked record, and with_max_doc and
 * with_delete_meta leave that record alone and register a new one. The inventory does not keep
 * records alive, so several tests drop a handle and look at what is still listed.
 */
#include "kerrix/index/segment_meta.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kerrix {
namespace {

namespace fs = std::filesystem;

const SegmentId kId = SegmentId::from_uuid_string("0123abcd456749ef8123456789abcdef");
// The same id as kId in plain digits, which is how the names of its files begin.
const std::string kDigits = "0123abcd456749ef8123456789abcdef";

std::set<fs::path> names(std::initializer_list<const char*> suffixes) {
  std::set<fs::path> out;
  for (const char* suffix : suffixes) out.insert(kDigits + suffix);
  return out;
}

// Searches by equality. The handles in `all` are released on return, so the search keeps no record
// alive.
bool listed(const SegmentMetaInventory& inventory, const SegmentMeta& meta) {
  const auto all = inventory.all();
  return std::any_of(all.begin(), all.end(), [&](const SegmentMeta& m) { return m == meta; });
}

TEST(SegmentMetaTest, FilesOfANewSegmentIncludeTheTemporaryStoreUntilItIsUntracked) {
  const SegmentMetaInventory inventory;
  const SegmentMeta meta = inventory.new_segment_meta(kId, 100);
  const SegmentMeta copy = meta;
  EXPECT_EQ(meta.list_files(),
            names({".idx", ".pos", ".fast", ".fieldnorm", ".term", ".store", ".store.temp", ".0.del"}));
  copy.untrack_temp_docstore();  // seen through every copy
  EXPECT_FALSE(meta.includes_temp_doc_store());
  EXPECT_EQ(meta.list_files(), names({".idx", ".pos", ".fast", ".fieldnorm", ".term", ".store", ".0.del"}));
}

TEST(SegmentMetaTest, StoredMetasStartWithoutTheTemporaryStore) {
  const SegmentMetaInventory inventory;
  const SegmentMeta meta = inventory.track_stored({kId, 4, std::nullopt});
  // A record read from storage lists seven files, as `.store.temp` is left out from the start.
  EXPECT_EQ(meta.list_files().size(), 7u);
}

TEST(SegmentMetaTest, DerivedValuesAndTheDeletesFileName) {
  const SegmentMetaInventory inventory;
  const SegmentMeta plain = inventory.new_segment_meta(kId, 100);
  EXPECT_EQ(plain.num_deleted_docs(), 0u);
  EXPECT_EQ(plain.num_docs(), 100u);
  EXPECT_EQ(plain.delete_opstamp(), std::nullopt);
  EXPECT_FALSE(plain.has_deletes());
  // Without deletes the name falls back to opstamp 0.
  EXPECT_EQ(plain.relative_path(SegmentComponent::Delete), kDigits + ".0.del");

  // Turned off before the deletes are added, so the checks below can tell that the new record
  // starts with the flag on again while the old one keeps it off.
  plain.untrack_temp_docstore();
  const SegmentMeta deleted = plain.with_delete_meta(3, 57);
  EXPECT_EQ(deleted.id(), kId);
  EXPECT_EQ(deleted.max_doc(), 100u);
  EXPECT_EQ(deleted.num_deleted_docs(), 3u);
  // 100 docs less 3 deleted ones; max_doc itself stays 100.
  EXPECT_EQ(deleted.num_docs(), 97u);
  EXPECT_EQ(deleted.delete_opstamp(), 57u);
  EXPECT_TRUE(deleted.has_deletes());
  EXPECT_TRUE(deleted.includes_temp_doc_store());
  EXPECT_FALSE(plain.includes_temp_doc_store());
  EXPECT_EQ(deleted.relative_path(SegmentComponent::Delete), kDigits + ".57.del");
  EXPECT_EQ(deleted.list_files().count(kDigits + ".57.del"), 1u);
  EXPECT_EQ(deleted.list_files().count(kDigits + ".0.del"), 0u);
  EXPECT_TRUE(listed(inventory, deleted));
}

TEST(SegmentMetaTest, WithMaxDocMakesANewRegisteredMeta) {
  const SegmentMetaInventory inventory;
  // Held in an optional so that the handle can be dropped in the middle of the test.
  std::optional<SegmentMeta> empty = inventory.new_segment_meta(kId, 0);
  empty->untrack_temp_docstore();
  const SegmentMeta filled = empty->with_max_doc(12);
  EXPECT_EQ(filled.max_doc(), 12u);
  EXPECT_TRUE(filled.includes_temp_doc_store());
  // Both records carry the same id, so the inventory counts records and not distinct ids.
  EXPECT_EQ(inventory.all().size(), 2u);
  empty.reset();
  ASSERT_EQ(inventory.all().size(), 1u);
  EXPECT_EQ(inventory.all()[0].max_doc(), 12u);
}

TEST(SegmentMetaTest, InventoryListsOnlyMetasStillReferenced) {
  const SegmentMetaInventory inventory;
  std::optional<SegmentMeta> a = inventory.new_segment_meta(SegmentId::generate_random(), 1);
  const SegmentMeta b = inventory.new_segment_meta(SegmentId::generate_random(), 2);
  // A copy of the inventory sees the same records, including those registered before the copy was
  // made.
  const SegmentMetaInventory shared = inventory;
  EXPECT_EQ(shared.all().size(), 2u);
  // Releases the only handle of the first record, which must then vanish from the shared list.
  a.reset();
  ASSERT_EQ(shared.all().size(), 1u);
  EXPECT_EQ(shared.all()[0], b);
}

TEST(SegmentMetaTest, DebugForm) {
  const SegmentMetaInventory inventory;
  EXPECT_EQ(inventory.track_stored({kId, 3, DeleteMeta{1, 9}}).debug_string(),
            "SegmentMeta { segment_id: Seg(\"0123abcd\"), max_doc: 3, deletes: Some(DeleteMeta { num_deleted_docs: "
            "1, opstamp: 9 }), include_temp_doc_store: false }");
}

TEST(SegmentMetaDeathTest, PreconditionsStopTheProcess) {
  const SegmentMetaInventory inventory;
  const SegmentMeta meta = inventory.new_segment_meta(kId, 10);
  // 11 deleted docs against 10 docs. EXPECT_DEATH runs the statement in a child process, so `meta`
  // stays usable for the next check.
  EXPECT_DEATH((void)meta.with_delete_meta(11, 1), "There cannot be more deleted docs than there are docs.");
  // The doc count may be set only while it is 0, and this record already has 10.
  EXPECT_DEATH((void)meta.with_max_doc(3), "assertion failed");
  // Deleting 0 of 0 docs is allowed, which gives a record with max_doc 0 that does have deletes.
  // This isolates the second condition of with_max_doc, and the parentheses are escaped because
  // the expected text is a regular expression.
  const SegmentMeta empty_with_deletes = inventory.new_segment_meta(kId, 0).with_delete_meta(0, 4);
  EXPECT_DEATH((void)empty_with_deletes.with_max_doc(3), "assertion failed: self.tracked.deletes.is_none\\(\\)");
}

}  // namespace
}  // namespace kerrix
