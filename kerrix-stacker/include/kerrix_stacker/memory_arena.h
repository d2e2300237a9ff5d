// The indexing arena: 1 MiB pages that are never freed before the arena, addressed by
// 32-bit values (page id in the upper 12 bits, offset in the lower 20). Allocation bumps the
// used length of the last page; records are copied in and out unaligned.
//
//   MemoryArena arena;
//   Addr addr = arena.allocate(12);
//   arena.write(addr, record);
//   auto copy = arena.read<Record>(addr);
//
// Thread safety: none; an arena belongs to one indexing thread.
// Broken invariants (a request larger than a page, a 4,097th page) stop the process.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <type_traits>
#include <vector>

namespace kerrix_stacker {

using Addr = uint32_t;
inline constexpr Addr kNullAddr = 0xFFFFFFFF;
inline constexpr uint32_t kPageBits = 20;
inline constexpr uint32_t kPageSize = uint32_t{1} << kPageBits;
inline constexpr uint32_t kMaxPages = 4096;

class MemoryArena {
 public:
  // Holds page 0, empty.
  MemoryArena();

  // n bytes (at most a page) from the last page when they fit, else from a new page.
  [[nodiscard]] Addr allocate(uint32_t n);
  // Opens a zero-filled page whose first n bytes are taken; its first address.
  [[nodiscard]] Addr add_page(uint32_t n);
  // Pages × 1 MiB: what the arena has reserved.
  [[nodiscard]] size_t mem_usage() const { return pages_.size() * size_t{kPageSize}; }
  // The bytes handed out: all the arena has written. The rest of a page stays untouched,
  // and the system gives it memory only when written.
  [[nodiscard]] size_t used_bytes() const { return used_; }
  [[nodiscard]] size_t num_pages() const { return pages_.size(); }

  template <typename T>
  [[nodiscard]] T read(Addr addr) const {
    static_assert(std::is_trivially_copyable_v<T>);
    T value;
    std::memcpy(&value, pointer(addr), sizeof(T));
    return value;
  }
  template <typename T>
  void write(Addr addr, const T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    std::memcpy(pointer(addr), &value, sizeof(T));
  }
  // The n bytes at `addr`, which lie inside one page.
  [[nodiscard]] std::span<const uint8_t> slice(Addr addr, size_t n) const { return {pointer(addr), n}; }
  [[nodiscard]] std::span<uint8_t> slice_mut(Addr addr, size_t n) { return {pointer(addr), n}; }

 private:
  struct FreeDeleter {
    void operator()(uint8_t* bytes) const { std::free(bytes); }
  };
  struct Page {
    std::unique_ptr<uint8_t, FreeDeleter> bytes;
    uint32_t len = 0;
  };

  [[nodiscard]] uint8_t* pointer(Addr addr) const {
    return pages_[addr >> kPageBits].bytes.get() + (addr & (kPageSize - 1));
  }

  std::vector<Page> pages_;
  size_t used_ = 0;
};

}  // namespace kerrix_stacker
