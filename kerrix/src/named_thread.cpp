/*
 * Runs a function on a new thread under a given name and keeps a process-wide, mutex-guarded map
 * of the named threads still running. A thread enters itself before its body starts and leaves the
 * map when the body ends, also after an exception, which is logged.
 */
#include "kerrix/named_thread.h"

#include <pthread.h>

#include <map>
#include <mutex>

#include "logging/log.h"

namespace kerrix {
namespace {

// Linux allows 16 bytes with the closing zero and rejects longer names, so the OS gets a cut one;
// the registry keeps it whole.
constexpr size_t kOsNameBytes = 15;

struct Registry {
  std::mutex mutex;
  std::map<std::thread::id, std::string> names;
};

Registry& registry() {
  static Registry* instance = new Registry();  // lives until exit; detached threads may outlive statics
  return *instance;
}

// Must be created and destroyed on the same thread, since both ends use the calling thread's id.
class Registration {
 public:
  explicit Registration(const std::string& name) {
    std::lock_guard lock(registry().mutex);
    registry().names[std::this_thread::get_id()] = name;
  }
  ~Registration() {
    std::lock_guard lock(registry().mutex);
    registry().names.erase(std::this_thread::get_id());
  }
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
};

}  // namespace

std::thread spawn_named_thread(std::string name, std::function<void()> body) {
  return std::thread([name = std::move(name), body = std::move(body)] {
    pthread_setname_np(pthread_self(), name.substr(0, kOsNameBytes).c_str());
    const Registration registration(name);
    // An exception that left the thread function would call std::terminate.
    try {
      body();
    } catch (const std::exception& error) {
      logging::error("kerrix::named_thread", "Thread {} ended with an error: {}", name, error.what());
    } catch (...) {
      logging::error("kerrix::named_thread", "Thread {} ended with an unknown error", name);
    }
  });
}

std::string current_thread_name() {
  std::lock_guard lock(registry().mutex);
  const auto found = registry().names.find(std::this_thread::get_id());
  return found == registry().names.end() ? std::string() : found->second;
}

// Names come in thread id order, and shared names repeat.
std::vector<std::string> running_thread_names() {
  std::lock_guard lock(registry().mutex);
  std::vector<std::string> names;
  for (const auto& [id, name] : registry().names) names.push_back(name);
  return names;
}

}  // namespace kerrix
