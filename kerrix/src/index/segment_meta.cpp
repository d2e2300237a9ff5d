/*
 * Describes segments through handles to tracked records and derives the names of the files that
 * belong to each. Stored values are not edited in place: a change of the deletes or of the
 * document count maps the record to a new one with its own handle. The exception is the flag for
 * the temporary store, an atomic that can be cleared even through a const meta.
 */
#include "kerrix/index/segment_meta.h"

#include <fmt/format.h>

#include "kerrix_common/fatal.h"

namespace kerrix {
namespace {

internal::TrackedSegmentMeta tracked(const InnerSegmentMeta& stored, bool include_temp_doc_store) {
  // An atomic can be neither copied nor moved, so it sits behind a pointer to keep the record
  // movable.
  return {stored, std::make_unique<std::atomic<bool>>(include_temp_doc_store)};
}

}  // namespace

uint32_t SegmentMeta::num_deleted_docs() const {
  return deletes() ? deletes()->num_deleted_docs : 0;
}

std::optional<Opstamp> SegmentMeta::delete_opstamp() const {
  if (!deletes()) return std::nullopt;
  return deletes()->opstamp;
}

std::filesystem::path SegmentMeta::relative_path(SegmentComponent component) const {
  // The 0 shows only in the Delete component, where a segment without deletes gets .0.del; the
  // other suffixes ignore the opstamp.
  return segment_file_name(id(), component, delete_opstamp().value_or(0));
}

std::set<std::filesystem::path> SegmentMeta::list_files() const {
  std::set<std::filesystem::path> files;
  const bool temp_store = includes_temp_doc_store();
  // The Delete name is included even when there are no deletes, so the set can name files that do
  // not exist.
  for (const SegmentComponent component : kAllSegmentComponents) {
    if (component == SegmentComponent::TempStore && !temp_store) continue;
    files.insert(relative_path(component));
  }
  return files;
}

bool SegmentMeta::includes_temp_doc_store() const {
  return handle_->include_temp_doc_store->load(std::memory_order_relaxed);
}

void SegmentMeta::untrack_temp_docstore() const {
  handle_->include_temp_doc_store->store(false, std::memory_order_relaxed);
}

SegmentMeta SegmentMeta::with_delete_meta(uint32_t num_deleted_docs, Opstamp opstamp) const {
  // Equality is allowed: a segment of 10 documents may have all 10 deleted.
  if (num_deleted_docs > max_doc()) kerrix_common::fatal("There cannot be more deleted docs than there are docs.");
  return SegmentMeta(handle_.map([&](const internal::TrackedSegmentMeta& current) {
    InnerSegmentMeta stored = current.stored;
    stored.deletes = DeleteMeta{num_deleted_docs, opstamp};
    // The new record starts with the temporary store listed again, even if untrack_temp_docstore()
    // had cleared the flag on the current one.
    return tracked(stored, true);
  }));
}

SegmentMeta SegmentMeta::with_max_doc(uint32_t max_doc) const {
  // A count that is no longer 0 cannot be changed, and it has to be set before there are deletes,
  // because with_delete_meta() checks their number against it.
  if (this->max_doc() != 0) kerrix_common::fatal("assertion failed: self.tracked.max_doc == 0");
  if (deletes()) kerrix_common::fatal("assertion failed: self.tracked.deletes.is_none()");
  return SegmentMeta(handle_.map([&](const internal::TrackedSegmentMeta& current) {
    InnerSegmentMeta stored = current.stored;
    stored.max_doc = max_doc;
    return tracked(stored, true);
  }));
}

std::string SegmentMeta::debug_string() const {
  const std::string deletes_text = deletes() ? fmt::format("Some(DeleteMeta {{ num_deleted_docs: {}, opstamp: {} }})",
                                                           deletes()->num_deleted_docs, deletes()->opstamp)
                                             : "None";
  return fmt::format("SegmentMeta {{ segment_id: {}, max_doc: {}, deletes: {}, include_temp_doc_store: {} }}",
                     id().debug_string(), max_doc(), deletes_text, includes_temp_doc_store());
}

SegmentMeta SegmentMetaInventory::new_segment_meta(const SegmentId& id, uint32_t max_doc) const {
  return track(InnerSegmentMeta{id, max_doc, std::nullopt}, true);
}

SegmentMeta SegmentMetaInventory::track_stored(const InnerSegmentMeta& stored) const {
  return track(stored, false);
}

std::vector<SegmentMeta> SegmentMetaInventory::all() const {
  std::vector<SegmentMeta> metas;
  for (auto& handle : registry_.list()) metas.push_back(SegmentMeta(std::move(handle)));
  return metas;
}

SegmentMeta SegmentMetaInventory::track(const InnerSegmentMeta& stored, bool include_temp_doc_store) const {
  return SegmentMeta(registry_.track(tracked(stored, include_temp_doc_store)));
}

}  // namespace kerrix
