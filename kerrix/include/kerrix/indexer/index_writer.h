// The single writer of an index. It holds the folder's writer lock for its whole life,
// feeds added documents through a bounded channel to one to three indexing threads
// ("thrd-kerrix-index" + a growing number), each building segments within its share of the
// memory budget and handing every finished segment to the segment updater; a commit ends
// the current segments and makes every document added before it part of `meta.json`.
//
//   IndexWriter writer(index, 50'000'000);
//   writer.add_document(document);          // queued; indexed in the background
//   writer.delete_query(AllQuery());         // removes documents added before it, at the next commit
//   writer.commit();                        // durable and visible to readers reloading now
//
// A worker that fails (a document of the wrong kind, an I/O error) kills the writer: later
// adds fail, and the next commit reports the worker's error; from then on every commit
// fails too. Destroying the writer drops what was not committed, waits for merges already
// running and ends every thread it started. Errors are KerrixError. All calls come from one
// thread, the writer's owner.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kerrix/index/index.h"
#include "kerrix/indexer/operation.h"
#include "kerrix/query/query.h"

namespace kerrix {

// The smallest memory budget of one indexing thread: an empty segment writer already
// reserves about 13.6 MB (its term table of 2^19 slots, first arena pages and buffers), a
// segment ends when it has written to 1,000,000 bytes before its budget, and the rest is
// room for the segment's documents. Of the reserved bytes an empty writer has written only
// its term table (4.2 MB), and the flush decision counts what is written
// (SegmentWriterMemory::used), so the pages it reserved are room for documents too.
inline constexpr uint64_t MIN_MEMORY_BUDGET_PER_THREAD = 16'000'000;

// The number of indexing threads for a count of configured processors: 1 to 3 (a failed
// query, below 1, counts as 1).
[[nodiscard]] size_t indexing_thread_count(long configured_processors);
// The processors configured in the system (sysconf), -1 when unknown.
[[nodiscard]] long configured_processor_count();

// The operations handed to a worker at once; room for four without a separate allocation.
class OperationBatch {
 public:
  static constexpr size_t kInline = 4;

  OperationBatch() = default;
  explicit OperationBatch(AddOperation operation) { push_back(std::move(operation)); }
  void push_back(AddOperation operation);
  [[nodiscard]] std::span<const AddOperation> operations() const;
  [[nodiscard]] bool empty() const { return size_ == 0; }
  [[nodiscard]] size_t size() const { return size_; }

 private:
  std::array<AddOperation, kInline> inline_;
  std::vector<AddOperation> spilled_;  // all operations once there are more than kInline
  size_t size_ = 0;
};

class PreparedCommit;

class IndexWriter {
 public:
  // Takes the writer lock (LockFailure "Failed to acquire index lock. ..." when another
  // writer holds it), starts the segment updater and the workers. `configured_processors`
  // sets the number of workers; the budget is divided among them. A share below
  // MIN_MEMORY_BUDGET_PER_THREAD throws InvalidArgument naming the minimum (nothing taken).
  IndexWriter(Index index, uint64_t memory_budget, long configured_processors = configured_processor_count());
  IndexWriter(IndexWriter&&) noexcept;
  IndexWriter& operator=(IndexWriter&&) noexcept;
  ~IndexWriter();

  // Queues the document under the next opstamp, which it returns; waits while 10,000
  // batches are queued. On a killed writer: ErrorInThread "An index writer was killed. ...".
  Opstamp add_document(OwnedDocument document);
  // Deletes the documents `query` matches that were added before this call (the next
  // opstamp, which it returns), at the next commit. Errors: building the query's weight.
  Opstamp delete_query(const Query& query);
  // Ends the current segments and restarts the workers; the commit's opstamp is taken.
  [[nodiscard]] PreparedCommit prepare_commit();
  // `prepare_commit` then its `commit`; the commit's opstamp.
  Opstamp commit();
  // Waits until no merge is in flight; false at the deadline.
  [[nodiscard]] bool wait_merging_threads(std::chrono::steady_clock::time_point deadline) const;

  [[nodiscard]] const Index& index() const;
  [[nodiscard]] size_t num_threads() const;
  [[nodiscard]] uint64_t memory_budget_per_thread() const;

 private:
  friend class PreparedCommit;
  struct Inner;
  std::unique_ptr<Inner> inner_;
};

// A commit whose segments are written and whose opstamp is taken; `commit` writes it.
class [[nodiscard]] PreparedCommit {
 public:
  [[nodiscard]] Opstamp opstamp() const { return opstamp_; }
  // Stored in `meta.json` with the commit (and kept by later merges of committed segments).
  void set_payload(std::string payload) { payload_ = std::move(payload); }
  // Writes `meta.json`; the opstamp. Errors of the commit job (SystemError "Segment updater
  // killed", IoError, ...).
  Opstamp commit() &&;

 private:
  friend class IndexWriter;
  PreparedCommit(IndexWriter& writer, Opstamp opstamp) : writer_(&writer), opstamp_(opstamp) {}
  IndexWriter* writer_;
  Opstamp opstamp_;
  std::optional<std::string> payload_;
};

}  // namespace kerrix
