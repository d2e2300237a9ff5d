// Named engine threads. The operating system keeps only 15 bytes of a thread name on Linux,
// and several engine names are longer ("thread-kerrix-meta-file-watcher"), so the full name
// is kept in a process-wide registry (for logs and tests) while the OS gets its first 15
// bytes.
//
//   std::thread watcher = spawn_named_thread("thread-kerrix-meta-file-watcher", [] { ... });
//   current_thread_name();   // inside: "thread-kerrix-meta-file-watcher"
//
// Thread safety: all functions may be called from any thread.
#pragma once

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace kerrix {

// Starts `body` on a new thread named `name`; the name is registered while `body` runs.
// An exception leaving `body` ends the thread and is logged at error level (target
// `kerrix::named_thread`). Failing to start a thread throws std::system_error.
[[nodiscard]] std::thread spawn_named_thread(std::string name, std::function<void()> body);

// The full name of the calling thread, or "" for threads not started here.
[[nodiscard]] std::string current_thread_name();
// Full names of the named threads running now (in no particular order).
[[nodiscard]] std::vector<std::string> running_thread_names();

}  // namespace kerrix
