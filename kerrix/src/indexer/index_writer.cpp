/*
 * Turns added documents into segments on background threads and records them by commits. Additions
 * and deletions draw stamps from one counter; documents travel through a bounded channel to the
 * workers, deletions through the delete queue. A worker fills a segment until its memory share is
 * nearly used, applies the deletes that concern it and hands the result to the segment updater.
 * Preparing a commit swaps the channel, waits for the old workers to drain theirs and starts
 * replacements. A worker that fails kills the writer, after which additions and new commits throw.
 */
#include "kerrix/indexer/index_writer.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <shared_mutex>
#include <system_error>
#include <thread>

#include "kerrix/channel.h"
#include "kerrix/directory/directory_lock.h"
#include "kerrix/indexer/apply_deletes.h"
#include "kerrix/indexer/segment_updater.h"
#include "kerrix/indexer/segment_writer.h"
#include "kerrix/named_thread.h"
#include "kerrix_common/fatal.h"
#include "logging/log.h"

namespace kerrix {
namespace {

constexpr std::string_view kIndexWriterLogTarget = "kerrix::indexer::index_writer";
constexpr size_t kChannelCapacity = 10'000;
constexpr uint64_t kFlushMargin = 1'000'000;
constexpr size_t kMaxThreads = 3;
constexpr std::string_view kLockText =
    "Failed to acquire index lock. If you are using a regular directory, this means there is already an `IndexWriter` "
    "working on this `Directory`, in this process or in a different process.";
constexpr std::string_view kKilledAddText =
    "An index writer was killed. A worker thread encountered an error (io::Error most likely) or panicked.";
constexpr std::string_view kKilledText =
    "The index writer was killed. It can happen if an indexing worker encountered an Io error for instance.";

using BatchSender = Sender<OperationBatch>;
using BatchReceiver = Receiver<OperationBatch>;

// The receiving end of the current channel (none once the writer is killed) and whether
// the writer is alive; replaced at every commit.
struct IndexWriterStatus {
  explicit IndexWriterStatus(BatchReceiver receiver) : receiver(std::move(receiver)) {}

  // Hands out a copy; the stored receiver stays for the workers still to be started.
  std::optional<BatchReceiver> take_receiver() {
    std::shared_lock lock(mutex);
    return receiver;
  }
  void kill() {
    is_alive.store(false);
    std::unique_lock lock(mutex);
    // From here take_receiver yields nothing, and spawn_indexing_worker throws instead of starting
    // a worker on a dead channel.
    receiver.reset();
  }

  std::shared_mutex mutex;
  std::optional<BatchReceiver> receiver;
  std::atomic<bool> is_alive{true};
};

// Kills the writer when a worker ends other than by running out of work.
class WorkerExitGuard {
 public:
  explicit WorkerExitGuard(std::shared_ptr<IndexWriterStatus> status) : status_(std::move(status)) {}
  WorkerExitGuard(const WorkerExitGuard&) = delete;
  WorkerExitGuard& operator=(const WorkerExitGuard&) = delete;
  ~WorkerExitGuard() {
    if (status_) status_->kill();
  }
  void disarm() { status_.reset(); }

 private:
  std::shared_ptr<IndexWriterStatus> status_;
};

// A started worker: its thread and, once it ended, its error (if any).
struct Worker {
  std::thread thread;
  // Shared with the thread, which writes it before ending; read it after the join.
  std::shared_ptr<std::optional<KerrixError>> error;
};

// The next batch holding an operation; nothing once the channel is closed and empty.
std::optional<OperationBatch> next_batch(BatchReceiver& receiver) {
  for (;;) {
    std::optional<OperationBatch> batch = receiver.recv();
    // The worker loop reads the front operation of what it gets, so empty batches must not pass.
    if (!batch || !batch->empty()) return batch;
  }
}

struct WorkerContext {
  Index index;
  SegmentUpdater updater;
  uint64_t memory_budget = 0;
};

// Fills one segment, starting with `batch`, until the budget is used or the channel ends,
// then writes it and hands it to the updater.
void index_batches_into_segment(const WorkerContext& context, OperationBatch batch, BatchReceiver& receiver,
                                DeleteCursor cursor) {
  Segment segment = context.index.new_segment();
  SegmentWriter writer = SegmentWriter::for_segment(context.memory_budget, segment);
  // A budget of 15,000,000 bytes flushes at 14,000,000; one of 1,000,000 or less gives 0, which
  // flushes after the first batch.
  const uint64_t flush_at = context.memory_budget > kFlushMargin ? context.memory_budget - kFlushMargin : 0;
  for (std::optional<OperationBatch> next = std::move(batch); next; next = next_batch(receiver)) {
    for (const AddOperation& operation : next->operations()) writer.add_document(operation);
    // The bytes written, not the reserved arena pages that no document has reached yet.
    if (writer.memory().used >= flush_at) {
      logging::info(kIndexWriterLogTarget, "Buffer limit reached, flushing segment with maxdoc={}.", writer.max_doc());
      break;
    }
  }
  if (!context.updater.is_alive()) return;  // the writer is going away: the documents are dropped
  const DocId max_doc = writer.max_doc();
  if (max_doc == 0) kerrix_common::fatal("assertion failed: max_doc > 0");
  // finalize uses up the writer, so max_doc is read before it.
  const std::vector<Opstamp> opstamps = std::move(writer).finalize();
  Segment written = std::move(segment).with_max_doc(max_doc);
  // The segment has to be written first, because apply_deletes opens it to run the queries. The
  // cursor comes back past the deletes applied and goes into the entry, where advance_deletes
  // continues.
  std::optional<kerrix_common::BitSet> alive = apply_deletes(written, cursor, opstamps);
  written.meta().untrack_temp_docstore();
  // Waiting keeps the worker alive until the updater has answered, so prepare_commit, by joining
  // it, also waits for its last segment.
  context.updater.schedule_add_segment(SegmentEntry(written.meta(), std::move(alive), std::move(cursor))).wait();
}

void indexing_worker_loop(const WorkerContext& context, BatchReceiver receiver, DeleteCursor cursor,
                          WorkerExitGuard& guard) {
  for (;;) {
    std::optional<OperationBatch> batch = next_batch(receiver);
    if (!batch) {
      // A closed and drained channel is the regular end and must not kill the writer.
      guard.disarm();
      return;
    }
    // Deletes stamped below the segment's first document are passed over.
    // index_batches_into_segment then gets a copy of the cursor, so this one waits here until the
    // next segment.
    cursor.skip_to(batch->operations().front().opstamp);
    index_batches_into_segment(context, std::move(*batch), receiver, cursor);
  }
}

}  // namespace

// sysconf may answer -1, which clamps to 1 thread; 8 processors give 3.
size_t indexing_thread_count(long configured_processors) {
  return static_cast<size_t>(std::clamp<long>(configured_processors, 1, kMaxThreads));
}

long configured_processor_count() {
  return ::sysconf(_SC_NPROCESSORS_CONF);
}

void OperationBatch::push_back(AddOperation operation) {
  if (size_ < kInline) {
    inline_[size_] = std::move(operation);
  } else {
    // On the first operation beyond kInline the inline ones move over too, so operations() can
    // return one contiguous span in the order of addition.
    if (size_ == kInline)
      spilled_.assign(std::make_move_iterator(inline_.begin()), std::make_move_iterator(inline_.end()));
    spilled_.push_back(std::move(operation));
  }
  ++size_;
}

std::span<const AddOperation> OperationBatch::operations() const {
  if (size_ > kInline) return spilled_;
  return {inline_.data(), size_};
}

namespace {

// The budget's share of each of `num_threads` workers; a share below the minimum throws.
uint64_t budget_per_thread(uint64_t memory_budget, size_t num_threads) {
  const uint64_t share = memory_budget / num_threads;
  if (share < MIN_MEMORY_BUDGET_PER_THREAD) {
    throw KerrixError::invalid_argument(fmt::format(
        "per thread memory budget (={}) is below the minimum of {} bytes. Raise the memory budget or lower the "
        "number of threads.",
        share, MIN_MEMORY_BUDGET_PER_THREAD));
  }
  return share;
}

}  // namespace

struct IndexWriter::Inner {
  // Members are initialised in declaration order, so a budget that is too small throws before the
  // directory lock is taken.
  Inner(Index index, uint64_t memory_budget, long configured_processors)
      : index(std::move(index)),
        num_threads(indexing_thread_count(configured_processors)),
        memory_budget_per_thread(budget_per_thread(memory_budget, num_threads)),
        lock(take_lock(this->index)),
        opstamps(0) {}
  ~Inner() { drop(); }

  static DirectoryLock take_lock(const Index& index) {
    try {
      return index.directory().acquire_lock(INDEX_WRITER_LOCK);
    } catch (const LockError& error) {
      throw KerrixError::lock_failure(error, std::string(kLockText));
    }
  }

  void start() {
    auto [new_sender, receiver] = bounded_channel<OperationBatch>(kChannelCapacity);
    sender.emplace(std::move(new_sender));
    // Stamps continue from the last commit's, so new operations come after those in the stored
    // index.
    opstamps = OpstampCounter(index.load_metas().opstamp);
    // The updater and the status have to exist before the first worker, which copies both.
    updater = SegmentUpdater::create(index, opstamps, delete_queue.cursor());
    status = std::make_shared<IndexWriterStatus>(std::move(receiver));
    for (size_t i = 0; i < num_threads; ++i) spawn_indexing_worker();
  }

  void spawn_indexing_worker() {
    std::optional<BatchReceiver> receiver = status->take_receiver();
    if (!receiver) throw KerrixError::error_in_thread(std::string(kKilledText));
    auto error = std::make_shared<std::optional<KerrixError>>();
    WorkerContext context{index, *updater, memory_budget_per_thread};
    auto body = [context = std::move(context), receiver = std::move(*receiver), cursor = delete_queue.cursor(),
                 status = status, error]() mutable {
      // Declared outside the try block, so the error is stored before the guard's destructor kills
      // the writer.
      WorkerExitGuard guard(std::move(status));
      try {
        indexing_worker_loop(context, std::move(receiver), std::move(cursor), guard);
      } catch (const KerrixError& failure) {
        *error = failure;
      } catch (...) {
        *error = KerrixError::error_in_thread("Any { .. }");
      }
    };
    try {
      workers.push_back({spawn_named_thread("thrd-kerrix-index" + std::to_string(worker_id), std::move(body)), error});
    } catch (const std::system_error& failure) {
      // prepare_commit catches KerrixError alone, so a failed thread start has to arrive as one.
      throw KerrixError::io(kerrix_common::IoError::from_errno(failure.code().value()));
    }
    ++worker_id;
  }

  Opstamp prepare_commit() {
    if (killed) throw KerrixError::error_in_thread(std::string(kKilledText));
    logging::info(kIndexWriterLogTarget, "Preparing commit");
    auto [new_sender, receiver] = bounded_channel<OperationBatch>(kChannelCapacity);
    sender.emplace(std::move(new_sender));  // closes the old channel: its workers finish
    status = std::make_shared<IndexWriterStatus>(std::move(receiver));
    std::vector<Worker> old_workers = std::exchange(workers, {});
    for (size_t i = 0; i < old_workers.size(); ++i) {
      old_workers[i].thread.join();
      try {
        // The failed worker's guard killed the status of the channel it served, which has been
        // replaced by now, so its failure has to be picked up here.
        if (*old_workers[i].error) throw **old_workers[i].error;
        spawn_indexing_worker();
      } catch (const KerrixError&) {
        // Nobody is left to index what would be added: the writer stays killed, and the
        // workers not joined yet are joined when it is dropped.
        killed = true;
        status->kill();
        workers.insert(workers.end(), std::make_move_iterator(old_workers.begin() + static_cast<std::ptrdiff_t>(i) + 1),
                       std::make_move_iterator(old_workers.end()));
        throw;
      }
    }
    // Taken after the joins, so it lies above the stamps of the documents those workers indexed.
    const Opstamp opstamp = opstamps.next();
    logging::info(kIndexWriterLogTarget, "Prepared commit {}", opstamp);
    return opstamp;
  }

  // Stops everything; what was not committed is dropped.
  void drop() noexcept {
    // The updater is killed first, so that workers find it dead and drop their documents instead
    // of handing over segments. It is empty if start() threw early.
    if (updater) updater->kill();
    // Replacing the sender closes the channel, without which the joins would wait for ever.
    sender.emplace(bounded_channel<OperationBatch>(1).first);
    for (Worker& worker : workers) worker.thread.join();
    workers.clear();
    // Comes after the joins, since workers use the updater until they end.
    if (updater) updater->shut_down();
  }

  Index index;
  size_t num_threads;
  uint64_t memory_budget_per_thread;
  // Released after ~Inner has stopped the workers, so the directory stays locked while they run.
  DirectoryLock lock;
  std::optional<BatchSender> sender;
  std::shared_ptr<IndexWriterStatus> status;
  std::optional<SegmentUpdater> updater;
  DeleteQueue delete_queue;
  OpstampCounter opstamps;
  std::vector<Worker> workers;
  uint64_t worker_id = 0;
  bool killed = false;  // a commit met a failed worker
};

IndexWriter::IndexWriter(Index index, uint64_t memory_budget, long configured_processors)
    : inner_(std::make_unique<Inner>(std::move(index), memory_budget, configured_processors)) {
  // Inner is complete by now, so if this throws, its destructor still joins the workers already
  // started.
  inner_->start();
}

IndexWriter::IndexWriter(IndexWriter&&) noexcept = default;
IndexWriter& IndexWriter::operator=(IndexWriter&&) noexcept = default;
IndexWriter::~IndexWriter() = default;

Opstamp IndexWriter::add_document(OwnedDocument document) {
  // The stamp is used up even when the addition fails, so stamps may have gaps.
  const Opstamp opstamp = inner_->opstamps.next();
  if (!inner_->status->is_alive.load() ||
      !inner_->sender->send(OperationBatch(AddOperation{opstamp, std::move(document)}))) {
    throw KerrixError::error_in_thread(std::string(kKilledAddText));
  }
  return opstamp;
}

Opstamp IndexWriter::delete_query(const Query& query) {
  // Documents stamped below this are open to the delete, later ones are spared. If building the
  // weight throws, nothing has been queued.
  const Opstamp opstamp = inner_->opstamps.next();
  std::unique_ptr<Weight> weight = query.weight(EnableScoring::disabled_from_schema(inner_->index.schema()));
  inner_->delete_queue.push(DeleteOperation{opstamp, std::move(weight)});
  return opstamp;
}

PreparedCommit IndexWriter::prepare_commit() {
  return PreparedCommit(*this, inner_->prepare_commit());
}

Opstamp IndexWriter::commit() {
  return prepare_commit().commit();
}

bool IndexWriter::wait_merging_threads(std::chrono::steady_clock::time_point deadline) const {
  return inner_->updater->wait_merging_threads(deadline);
}

const Index& IndexWriter::index() const {
  return inner_->index;
}

size_t IndexWriter::num_threads() const {
  return inner_->num_threads;
}

uint64_t IndexWriter::memory_budget_per_thread() const {
  return inner_->memory_budget_per_thread;
}

Opstamp PreparedCommit::commit() && {
  logging::info("kerrix::indexer::prepared_commit", "committing {}", opstamp_);
  // Blocks until the updater has answered. The payload is moved out, which is why the call needs
  // an rvalue.
  return writer_->inner_->updater->schedule_commit(opstamp_, std::move(payload_)).wait();
}

}  // namespace kerrix
