// The description of one segment: its id, its document count and the deletes applied to
// it, shared by every copy and registered in the index's inventory of live metas for as
// long as any copy exists. Garbage collection keeps the files of every listed meta.
//
//   SegmentMetaInventory inventory;
//   SegmentMeta meta = inventory.new_segment_meta(SegmentId::generate_random(), 100);
//   meta.relative_path(SegmentComponent::Terms);   // "<32 hex>.term"
//   SegmentMeta deleted = meta.with_delete_meta(3, 57);
//   deleted.list_files();                          // 8 names, "<32 hex>.57.del" among them
//
// A meta is immutable but for its temporary-store flag, an atomic boolean shared by all
// copies: while it is set, the ".store.temp" file belongs to `list_files`. Thread safety:
// metas and the inventory may be used from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kerrix/index/segment_component.h"
#include "kerrix/index/segment_id.h"
#include "kerrix/live_registry.h"

namespace kerrix {

struct DeleteMeta {
  uint32_t num_deleted_docs = 0;
  Opstamp opstamp = 0;
  bool operator==(const DeleteMeta&) const = default;
};

// The part of a segment meta that `meta.json` stores.
struct InnerSegmentMeta {
  SegmentId segment_id = SegmentId::from_bytes({});
  uint32_t max_doc = 0;
  std::optional<DeleteMeta> deletes;
  bool operator==(const InnerSegmentMeta&) const = default;
};

namespace internal {
struct TrackedSegmentMeta {
  InnerSegmentMeta stored;
  std::unique_ptr<std::atomic<bool>> include_temp_doc_store;
};
}  // namespace internal

class SegmentMeta {
 public:
  [[nodiscard]] const SegmentId& id() const { return handle_->stored.segment_id; }
  // Documents stored in the segment, deleted ones included.
  [[nodiscard]] uint32_t max_doc() const { return handle_->stored.max_doc; }
  [[nodiscard]] uint32_t num_deleted_docs() const;
  [[nodiscard]] uint32_t num_docs() const { return max_doc() - num_deleted_docs(); }
  [[nodiscard]] std::optional<Opstamp> delete_opstamp() const;
  [[nodiscard]] bool has_deletes() const { return num_deleted_docs() > 0; }
  [[nodiscard]] const std::optional<DeleteMeta>& deletes() const { return handle_->stored.deletes; }
  [[nodiscard]] const InnerSegmentMeta& stored() const { return handle_->stored; }

  // The file name of the component; the deletes file uses the delete opstamp, else 0.
  [[nodiscard]] std::filesystem::path relative_path(SegmentComponent component) const;
  // Every component's file name, the deletes file also without deletes; the temporary store
  // only while the temporary-store flag is set.
  [[nodiscard]] std::set<std::filesystem::path> list_files() const;

  [[nodiscard]] bool includes_temp_doc_store() const;
  // Clears the temporary-store flag for every copy; nothing sets it again.
  void untrack_temp_docstore() const;

  // A new registered meta with the same id and document count, these deletes and the flag
  // set. More deleted documents than documents stops the process.
  [[nodiscard]] SegmentMeta with_delete_meta(uint32_t num_deleted_docs, Opstamp opstamp) const;
  // A new registered meta with this document count, no deletes and the flag set. Only for a
  // meta with no documents and no deletes (otherwise the process stops).
  [[nodiscard]] SegmentMeta with_max_doc(uint32_t max_doc) const;

  // "SegmentMeta { segment_id: Seg(\"..\"), max_doc: 3, deletes: None }"-like debug form.
  [[nodiscard]] std::string debug_string() const;

  // Same stored fields.
  bool operator==(const SegmentMeta& other) const { return stored() == other.stored(); }

 private:
  friend class SegmentMetaInventory;
  using Handle = LiveRegistry<internal::TrackedSegmentMeta>::Handle;
  explicit SegmentMeta(Handle handle) : handle_(std::move(handle)) {}
  Handle handle_;
};

// The registry of live segment metas of one index; copies share it.
class SegmentMetaInventory {
 public:
  // A registered meta for a new segment: no deletes, the temporary-store flag set.
  [[nodiscard]] SegmentMeta new_segment_meta(const SegmentId& id, uint32_t max_doc) const;
  // A registered meta read from `meta.json`: the flag clear.
  [[nodiscard]] SegmentMeta track_stored(const InnerSegmentMeta& stored) const;
  // Every meta still referenced somewhere, oldest first.
  [[nodiscard]] std::vector<SegmentMeta> all() const;

 private:
  [[nodiscard]] SegmentMeta track(const InnerSegmentMeta& stored, bool include_temp_doc_store) const;
  LiveRegistry<internal::TrackedSegmentMeta> registry_;
};

}  // namespace kerrix
