/*
 * Keeps the segments of an index in two registers, one committed and one uncommitted, and moves
 * entries between them. New segments enter the uncommitted register, and a commit replaces the
 * contents of both with one committed set. A merge copies its inputs out at the start and swaps
 * them for its result at the end, so readers keep seeing the inputs while it runs. After
 * construction, one mutex guards both registers: reads take it shared, changes take it
 * exclusively. The register class does no locking of its own and relies on the manager for it.
 */
#include "kerrix/indexer/segment_manager.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>

#include "kerrix/kerrix_error.h"
#include "logging/log.h"

namespace kerrix {
namespace {

constexpr std::string_view kSegmentManagerLogTarget = "kerrix::indexer::segment_manager";

}  // namespace

void SegmentRegister::insert(SegmentEntry entry) {
  // The id is copied out first because the entry is moved away in the next call. An entry already
  // stored under the same id is replaced.
  const SegmentId id = entry.segment_id();
  entries_.insert_or_assign(id, std::move(entry));
}

std::optional<SegmentEntry> SegmentRegister::get(const SegmentId& id) const {
  const auto found = entries_.find(id);
  if (found == entries_.end()) return std::nullopt;
  return found->second;
}

// True for an empty list, so callers that need at least one id must check that themselves.
bool SegmentRegister::contains_all(const std::vector<SegmentId>& ids) const {
  return std::ranges::all_of(ids, [&](const SegmentId& id) { return entries_.contains(id); });
}

std::vector<SegmentEntry> SegmentRegister::entries() const {
  std::vector<SegmentEntry> entries;
  for (const auto& [id, entry] : entries_) entries.push_back(entry);
  return entries;
}

std::vector<SegmentMeta> SegmentRegister::metas() const {
  return metas_except({});
}

std::vector<SegmentId> SegmentRegister::ids() const {
  std::vector<SegmentId> ids;
  for (const auto& [id, entry] : entries_) ids.push_back(id);
  return ids;
}

std::vector<SegmentMeta> SegmentRegister::metas_except(const std::set<SegmentId>& excluded) const {
  std::vector<SegmentMeta> metas;
  for (const auto& [id, entry] : entries_) {
    if (!excluded.contains(id)) metas.push_back(entry.meta);
  }
  return metas;
}

SegmentManager::SegmentManager(const std::vector<SegmentMeta>& committed, const DeleteCursor& cursor) {
  for (const SegmentMeta& meta : committed) committed_.insert(SegmentEntry(meta, std::nullopt, cursor));
}

void SegmentManager::add_segment(SegmentEntry entry) {
  std::unique_lock lock(mutex_);
  uncommitted_.insert(std::move(entry));
}

std::vector<SegmentEntry> SegmentManager::segment_entries() const {
  std::shared_lock lock(mutex_);
  std::vector<SegmentEntry> entries = uncommitted_.entries();
  std::vector<SegmentEntry> committed = committed_.entries();
  entries.insert(entries.end(), std::make_move_iterator(committed.begin()), std::make_move_iterator(committed.end()));
  return entries;
}

// `entries` must be the full new set: a segment missing from it is dropped, whichever register
// held it.
void SegmentManager::commit(std::vector<SegmentEntry> entries) {
  std::unique_lock lock(mutex_);
  committed_.clear();
  uncommitted_.clear();
  for (SegmentEntry& entry : entries) committed_.insert(std::move(entry));
}

void SegmentManager::remove_empty_segments() {
  std::unique_lock lock(mutex_);
  // `metas()` returns a copy, so removing entries inside the loop does not disturb the iteration.
  for (const SegmentMeta& meta : committed_.metas()) {
    if (meta.num_docs() == 0) committed_.remove(meta.id());
  }
}

std::vector<SegmentMeta> SegmentManager::committed_segment_metas() {
  // Takes and releases the exclusive lock itself, so it must run before the shared lock below;
  // nested inside it, the thread would block on itself.
  remove_empty_segments();
  std::shared_lock lock(mutex_);
  return committed_.metas();
}

SegmentManager::MergeableSegments SegmentManager::get_mergeable_segments(const std::set<SegmentId>& in_merge) const {
  std::shared_lock lock(mutex_);
  return {committed_.metas_except(in_merge), uncommitted_.metas_except(in_merge)};
}

std::vector<SegmentEntry> SegmentManager::start_merge(const std::vector<SegmentId>& ids) const {
  std::shared_lock lock(mutex_);
  // All ids must lie in one register. With 1 and 2 uncommitted and 3 committed, {1, 2} is accepted
  // and {1, 3} throws.
  const SegmentRegister* source = uncommitted_.contains_all(ids) ? &uncommitted_
                                  : committed_.contains_all(ids) ? &committed_
                                                                 : nullptr;
  if (source == nullptr) {
    throw KerrixError::invalid_argument("Merge operation sent for segments that are not all uncommitted or committed.");
  }
  std::vector<SegmentEntry> entries;
  // `contains_all` found each id under this same lock, so the optional is never empty here.
  for (const SegmentId& id : ids) entries.push_back(*source->get(id));
  return entries;
}

SegmentsStatus SegmentManager::end_merge(const std::vector<SegmentId>& ids, std::optional<SegmentEntry> result) {
  std::unique_lock lock(mutex_);
  SegmentRegister* target = nullptr;
  SegmentsStatus status = SegmentsStatus::Uncommitted;
  // The register is looked up again, not remembered from `start_merge`, because a commit during
  // the merge moves the inputs from uncommitted to committed.
  if (uncommitted_.contains_all(ids)) {
    target = &uncommitted_;
  } else if (committed_.contains_all(ids)) {
    target = &committed_;
    status = SegmentsStatus::Committed;
  } else {
    logging::warn(kSegmentManagerLogTarget, "segment_ids: {}, committed_ids: {}, uncommitted_ids {}", debug_string(ids),
                  debug_string(committed_.ids()), debug_string(uncommitted_.ids()));
    logging::warn(kSegmentManagerLogTarget, "couldn't find segment in SegmentManager");
    throw KerrixError::invalid_argument(
        "The segments that were merged could not be found in the SegmentManager. This is not necessarily a bug, and "
        "can happen after a rollback for instance.");
  }
  for (const SegmentId& id : ids) target->remove(id);
  // Without a result the inputs are just removed, which is how a merge of segments with no live
  // documents ends.
  if (result) target->insert(std::move(*result));
  return status;
}

}  // namespace kerrix
