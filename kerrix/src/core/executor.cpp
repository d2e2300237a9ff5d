/*
 * Builds the thread-pool executor and logs search tasks that could not be sent.
 */
#include "kerrix/core/executor.h"

#include <system_error>

#include "logging/log.h"

namespace kerrix {

namespace internal {

void log_failed_send() {
  logging::error("kerrix::core::executor",
                 "Failed to send search task. It probably means all search threads have panicked. {}", "SendError(..)");
}

}  // namespace internal

// A std::system_error raised while building the pool, as when a thread cannot start, reaches the
// caller as a KerrixError.
Executor Executor::multi_thread(size_t num_threads, std::string_view prefix) {
  try {
    return Executor(std::make_shared<ThreadPool>(ThreadPool::numbered_names(prefix, num_threads)));
  } catch (const std::system_error& error) {
    throw KerrixError::system_error(error.what());
  }
}

}  // namespace kerrix
