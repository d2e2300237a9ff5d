// A registry of live objects: it hands out shared handles to the values it tracks and
// lists those still referenced somewhere. An entry leaves the registry when its last
// handle is dropped. Copies of a registry share its entries.
//
//   LiveRegistry<InnerSegmentMeta> inventory;
//   LiveRegistry<InnerSegmentMeta>::Handle meta = inventory.track(inner);
//   inventory.list();   // every handle still held, in registration order
//
// Thread safety: tracking, dropping handles and listing may happen on any threads at once;
// the tracked values are immutable.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace kerrix {

template <typename T>
class LiveRegistry {
  struct Entry;
  struct State {
    std::mutex mutex;
    std::vector<std::weak_ptr<const Entry>> entries;
    size_t prune_at = 64;
  };
  struct Entry {
    T value;
    std::shared_ptr<State> registry;
  };

 public:
  class Handle {
   public:
    [[nodiscard]] const T& operator*() const { return entry_->value; }
    [[nodiscard]] const T* operator->() const { return &entry_->value; }
    // A new handle, in the same registry, on the value `f` derives from this one.
    template <typename F>
    [[nodiscard]] Handle map(F&& f) const {
      return LiveRegistry(entry_->registry).track(std::forward<F>(f)(entry_->value));
    }
    // Whether both handles share one entry.
    [[nodiscard]] bool same_entry(const Handle& other) const { return entry_ == other.entry_; }

   private:
    friend class LiveRegistry;
    explicit Handle(std::shared_ptr<const Entry> entry) : entry_(std::move(entry)) {}
    std::shared_ptr<const Entry> entry_;
  };

  LiveRegistry() : state_(std::make_shared<State>()) {}

  [[nodiscard]] Handle track(T value) const {
    auto entry = std::make_shared<const Entry>(Entry{std::move(value), state_});
    std::lock_guard lock(state_->mutex);
    auto& entries = state_->entries;
    if (entries.size() >= state_->prune_at) {
      std::erase_if(entries, [](const auto& weak) { return weak.expired(); });
      state_->prune_at = std::max<size_t>(64, 2 * entries.size());
    }
    entries.push_back(entry);
    return Handle(std::move(entry));
  }

  // The entries still referenced, oldest first.
  [[nodiscard]] std::vector<Handle> list() const {
    std::vector<Handle> live;
    std::lock_guard lock(state_->mutex);
    auto& entries = state_->entries;
    std::erase_if(entries, [&](const auto& weak) {
      std::shared_ptr<const Entry> entry = weak.lock();
      if (!entry) return true;
      live.push_back(Handle(std::move(entry)));
      return false;
    });
    return live;
  }

 private:
  explicit LiveRegistry(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace kerrix
