/*
 * Runs one thread that polls the inotify descriptor and a stop eventfd, passes raw events through
 * the tree, and at each tick moves what the debounce queue has settled into the result channel.
 * Calls to watch() come from other threads and share the tree and queue with it under the mutex.
 */
#include "watch/debounced_watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/error.h"

namespace vexdig {

DebouncedWatcher::DebouncedWatcher(Options options)
    : options_(options), inotify_fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), queue_(options.timeout) {
  if (inotify_fd_ < 0) throw Error(std::string("inotify: ") + std::strerror(errno));
  tree_.emplace(inotify_fd_, queue_);
  stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stop_fd_ < 0) {
    const int error = errno;
    ::close(inotify_fd_);
    throw Error(std::string("eventfd: ") + std::strerror(error));
  }
  // Started last, because run() uses both descriptors and the tree straight away.
  thread_ = std::thread([this] { run(); });
}

DebouncedWatcher::~DebouncedWatcher() {
  const std::uint64_t one = 1;
  (void)!::write(stop_fd_, &one, sizeof one);
  // The write above wakes poll; joining before the closes keeps the thread from using a closed
  // descriptor.
  thread_.join();
  ::close(stop_fd_);
  ::close(inotify_fd_);
}

void DebouncedWatcher::watch(const std::filesystem::path& root) {
  std::lock_guard lock(mutex_);
  tree_->add_root(root, DebounceQueue::Clock::now());
}

void DebouncedWatcher::run() {
  pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
  auto next_tick = DebounceQueue::Clock::now() + options_.tick;
  while (true) {
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next_tick - DebounceQueue::Clock::now());
    // A tick already overdue gives a negative wait, which poll would take as no timeout at all,
    // hence the floor of 0.
    const int ready = ::poll(fds, 2, static_cast<int>(std::max<std::int64_t>(wait.count(), 0)));
    if (ready < 0 && errno != EINTR) break;
    if (fds[1].revents != 0) break;
    if (ready > 0 && (fds[0].revents & POLLIN) != 0) read_events();
    const auto now = DebounceQueue::Clock::now();
    if (now < next_tick) continue;
    // Counted from now, so missed ticks are not made up: with a 75 ms tick, one due at 75 but run
    // at 200 puts the next at 275.
    next_tick = now + options_.tick;
    std::vector<DebouncedResult> due;
    {
      std::lock_guard lock(mutex_);
      due = queue_.tick(now);
    }
    for (auto& result : due) results_.push(std::move(result));
  }
}

void DebouncedWatcher::read_events() {
  alignas(inotify_event) char buffer[64 * 1024];
  while (true) {
    const ssize_t n = ::read(inotify_fd_, buffer, sizeof buffer);
    if (n <= 0) return;  // EAGAIN: drained
    std::lock_guard lock(mutex_);
    for (ssize_t offset = 0; offset < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
      tree_->handle(event->wd, event->mask, event->len > 0 ? std::string_view(event->name) : std::string_view(),
                    DebounceQueue::Clock::now());
      // The len field includes the name's null padding, so this lands exactly on the next event.
      offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

}  // namespace vexdig
