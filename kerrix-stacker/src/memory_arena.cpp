/*
 * Serves requests from the last page and opens another when one does not fit, leaving the rest of
 * the old page unused.
 */
#include "kerrix_stacker/memory_arena.h"

#include <fmt/format.h>

#include <cstdlib>
#include <new>

#include "kerrix_common/fatal.h"

namespace kerrix_stacker {

MemoryArena::MemoryArena() {
  (void)add_page(0);
}

Addr MemoryArena::allocate(uint32_t n) {
  Page& last = pages_.back();
  // Subtracting from the page size avoids the overflow that `last.len + n` could have.
  if (n <= kPageSize - last.len) {
    const Addr addr = (static_cast<Addr>(pages_.size() - 1) << kPageBits) | last.len;
    last.len += n;
    used_ += n;
    return addr;
  }
  return add_page(n);
}

Addr MemoryArena::add_page(uint32_t n) {
  const size_t page_id = pages_.size();
  if (page_id >= kMaxPages) kerrix_common::fatal("assertion failed: page_id < 4096");
  if (n > kPageSize) kerrix_common::fatal(fmt::format("allocation of {} bytes exceeds an arena page", n));
  // calloc hands out fresh zero pages from the system without writing them.
  auto* bytes = static_cast<uint8_t*>(std::calloc(kPageSize, 1));
  if (bytes == nullptr) throw std::bad_alloc();
  // The vector may move its Page records, but the byte buffers stay put, so earlier spans remain
  // valid.
  pages_.push_back(Page{std::unique_ptr<uint8_t, FreeDeleter>(bytes), n});
  used_ += n;
  // Page 2 starts at 0x200000.
  return static_cast<Addr>(page_id) << kPageBits;
}

}  // namespace kerrix_stacker
