/*
 * Delivers delete operations to independent cursors through a linked chain of immutable blocks.
 * Pushed operations gather in a shared pending list; the first cursor that runs off the end of the
 * last block cuts that list into a new block and links it, and other cursors then follow the link.
 * Cursors own their block and, through it, the later ones, while the queue refers to the last
 * block weakly, so blocks are freed once no cursor can reach them.
 */
#include "kerrix/indexer/delete_queue.h"

#include <variant>

namespace kerrix {
namespace internal {

struct DeleteQueueState {
  std::shared_mutex mutex;
  std::vector<DeleteOperation> pending;
  std::weak_ptr<const DeleteBlock> last_block;
};

struct DeleteBlock {
  using Next = std::variant<std::shared_ptr<DeleteQueueState>, std::shared_ptr<const DeleteBlock>>;

  DeleteBlock(std::shared_ptr<const std::vector<DeleteOperation>> operations, std::shared_ptr<DeleteQueueState> queue)
      : operations(std::move(operations)), next(std::move(queue)) {}

  std::shared_ptr<const std::vector<DeleteOperation>> operations;
  // Open (the queue, nothing cut after this block yet) or closed (the following block).
  mutable std::shared_mutex next_mutex;
  mutable Next next;
};

}  // namespace internal

namespace {

using internal::DeleteBlock;
using internal::DeleteQueueState;

std::shared_ptr<const DeleteBlock> closed_next(const DeleteBlock& block) {
  const auto* following = std::get_if<std::shared_ptr<const DeleteBlock>>(&block.next);
  return following ? *following : nullptr;
}

// The block after `block`, cutting the pending operations into it when nobody did yet;
// nullptr when nothing is pending.
std::shared_ptr<const DeleteBlock> following_block(const DeleteBlock& block) {
  {
    std::shared_lock read(block.next_mutex);
    if (auto following = closed_next(block)) return following;
  }
  std::unique_lock slot(block.next_mutex);
  // Another cursor may have cut the block between the two locks, so the link is checked again.
  if (auto following = closed_next(block)) return following;
  const std::shared_ptr<DeleteQueueState> queue = std::get<std::shared_ptr<DeleteQueueState>>(block.next);
  std::shared_ptr<const DeleteBlock> cut;
  {
    // Lock order is the block's next_mutex, then the queue's mutex; taking them in reverse
    // elsewhere could deadlock.
    std::unique_lock queue_lock(queue->mutex);
    if (queue->pending.empty()) return nullptr;
    auto operations = std::make_shared<const std::vector<DeleteOperation>>(std::move(queue->pending));
    queue->pending.clear();
    cut = std::make_shared<const DeleteBlock>(std::move(operations), queue);
    queue->last_block = cut;
  }
  block.next = cut;
  return cut;
}

}  // namespace

DeleteQueue::DeleteQueue() : state_(std::make_shared<DeleteQueueState>()) {}

DeleteCursor DeleteQueue::cursor() const {
  std::shared_ptr<const DeleteBlock> block;
  {
    std::shared_lock read(state_->mutex);
    block = state_->last_block.lock();
  }
  if (!block) {
    std::unique_lock write(state_->mutex);
    // Looked up again under the exclusive lock, so that two callers can't both create a first
    // block.
    block = state_->last_block.lock();
    if (!block) {
      block = std::make_shared<const DeleteBlock>(std::make_shared<const std::vector<DeleteOperation>>(), state_);
      state_->last_block = block;
    }
  }
  // Starting at the end passes over operations already cut, but pending ones pushed before this
  // call still lie ahead. The size is read before block is moved.
  const size_t end = block->operations->size();
  return DeleteCursor(std::move(block), end);
}

void DeleteQueue::push(DeleteOperation operation) const {
  std::unique_lock write(state_->mutex);
  state_->pending.push_back(std::move(operation));
}

bool DeleteCursor::load() {
  while (position_ == block_->operations->size()) {
    std::shared_ptr<const DeleteBlock> following = following_block(*block_);
    // The cursor stays at the end of its block, so a later call can pick up operations pushed in
    // the meantime.
    if (!following) return false;
    block_ = std::move(following);
    position_ = 0;
  }
  return true;
}

const DeleteOperation* DeleteCursor::get() {
  return load() ? &(*block_->operations)[position_] : nullptr;
}

bool DeleteCursor::advance() {
  if (!load()) return false;
  ++position_;
  return true;
}

void DeleteCursor::skip_to(Opstamp target) {
  // Relies on operations lying in rising stamp order: it stops at the first one not below target.
  while (const DeleteOperation* operation = get()) {
    if (operation->opstamp >= target) return;
    advance();
  }
}

}  // namespace kerrix
