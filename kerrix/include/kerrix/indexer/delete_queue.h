// Deletes waiting to be applied, in the writer's opstamp order. One shared append-only list
// read by many independent cursors (one per indexing worker and per tracked segment):
// appended operations wait in a pending list until a cursor at the end of the newest block
// asks for more, then all of them are cut into one shared, immutable block.
//
//   DeleteQueue queue;
//   DeleteCursor cursor = queue.cursor();       // sees what is appended from now on
//   queue.push(DeleteOperation{12, std::move(weight)});
//   while (const DeleteOperation* op = cursor.get()) { apply(*op); cursor.advance(); }
//
// Blocks live while a cursor stands on them or the block before them links them; the queue
// keeps only a weak reference to the newest. Thread safety: the queue may be used from any
// thread; a cursor belongs to one owner at a time and is copied, never shared.
#pragma once

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "kerrix/index/segment_id.h"
#include "kerrix/query/query.h"

namespace kerrix {

// One delete: the documents its weight matches, stamped in the writer's sequence.
struct DeleteOperation {
  Opstamp opstamp = 0;
  std::unique_ptr<Weight> target;
};

namespace internal {
struct DeleteQueueState;
struct DeleteBlock;
}  // namespace internal

class DeleteCursor;

class DeleteQueue {
 public:
  DeleteQueue();

  // A cursor standing after every operation already cut into a block: it reads what is
  // still pending and everything appended later.
  [[nodiscard]] DeleteCursor cursor() const;
  // Appends under the queue's write lock; operations must come in opstamp order.
  void push(DeleteOperation operation) const;

 private:
  std::shared_ptr<internal::DeleteQueueState> state_;
};

class DeleteCursor {
 public:
  // The operation at the cursor, moving into the following block (cut now if need be) when
  // the current one is used up; nullptr when no further operation exists.
  [[nodiscard]] const DeleteOperation* get();
  // Moves past the current operation; false when there is none.
  bool advance();
  // Moves past every operation stamped below `target`.
  void skip_to(Opstamp target);

 private:
  friend class DeleteQueue;
  DeleteCursor(std::shared_ptr<const internal::DeleteBlock> block, size_t position)
      : block_(std::move(block)), position_(position) {}
  // Whether the cursor stands on an operation (after moving on when at a block's end).
  bool load();

  std::shared_ptr<const internal::DeleteBlock> block_;
  size_t position_ = 0;
};

}  // namespace kerrix
