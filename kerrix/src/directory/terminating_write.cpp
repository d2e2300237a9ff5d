/*
 * Buffers small writes in front of an inner writer, which it owns until termination or into_inner.
 * Bytes reach the inner writer in order, because the buffer is flushed before a large span
 * bypasses it. A writer dropped without terminate still tries to flush, but swallows errors.
 */
#include "kerrix/directory/terminating_write.h"

#include <algorithm>

namespace kerrix {

WritePtr::WritePtr(std::unique_ptr<TerminatingWrite> inner, size_t capacity)
    : inner_(std::move(inner)), capacity_(capacity) {
  buffer_.reserve(capacity_);
}

WritePtr& WritePtr::operator=(WritePtr&& other) noexcept {
  if (this != &other) {
    drop_unterminated();
    inner_ = std::move(other.inner_);
    buffer_ = std::move(other.buffer_);
    capacity_ = other.capacity_;
  }
  return *this;
}

WritePtr::~WritePtr() {
  drop_unterminated();
}

void WritePtr::drop_unterminated() noexcept {
  if (!inner_) return;
  try {
    flush_buffer();
  } catch (...) {
    // A writer dropped without termination is abandoned; its file stays incomplete.
  }
  inner_.reset();
}

// With capacity 8 and 5 bytes buffered, 4 more flush the 5 and are then buffered, while 8 more
// flush and go straight through, where fewer may be accepted.
size_t WritePtr::write(std::span<const uint8_t> bytes) {
  if (buffer_.size() + bytes.size() > capacity_) flush_buffer();
  if (bytes.size() >= capacity_) return inner_->write(bytes);
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  return bytes.size();
}

void WritePtr::write_all(std::span<const uint8_t> bytes) {
  if (buffer_.size() + bytes.size() > capacity_) flush_buffer();
  if (bytes.size() >= capacity_) {
    inner_->write_all(bytes);
  } else {
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  }
}

void WritePtr::flush_buffer() {
  if (buffer_.empty()) return;
  // After a failed write the file is abandoned; the buffer is emptied either way.
  std::span<const uint8_t> pending(buffer_);
  try {
    inner_->write_all(pending);
  } catch (...) {
    buffer_.clear();
    throw;
  }
  buffer_.clear();
}

void WritePtr::flush() {
  flush_buffer();
  inner_->flush();
}

void WritePtr::terminate() {
  flush_buffer();
  inner_->flush();
  // inner_ is emptied first, so the destructor has nothing left to flush even if terminate throws.
  std::unique_ptr<TerminatingWrite> inner = std::move(inner_);
  inner->terminate();
}

std::unique_ptr<TerminatingWrite> WritePtr::into_inner() && {
  buffer_.clear();
  return std::move(inner_);
}

}  // namespace kerrix
