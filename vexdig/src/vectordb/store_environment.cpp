#include "vectordb/store_environment.h"

#include <fmt/format.h>

#include <map>
#include <mutex>

#include "common/error.h"

namespace vexdig::vectordb {
namespace {

struct OpenEnvironment {
  std::unique_ptr<bosquet::lmdb::Env> env;
  std::size_t users = 0;
};

// Lookups, openings and closings all happen under this one lock, so an environment is
// never being closed while the same folder is opened again.
std::mutex registry_lock;
std::map<std::filesystem::path, OpenEnvironment> registry;

}  // namespace

std::shared_ptr<const bosquet::lmdb::Env> shared_environment(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::path canonical = std::filesystem::canonical(folder, ec);
  if (ec) throw Error(fmt::format("Failed to resolve the store folder {}: {}", folder.string(), ec.message()));

  std::lock_guard lock(registry_lock);
  OpenEnvironment& entry = registry[canonical];
  if (!entry.env) {
    try {
      entry.env = std::make_unique<bosquet::lmdb::Env>(bosquet::lmdb::Env::open(canonical, kStoreEnvOptions));
    } catch (const std::exception& e) {
      registry.erase(canonical);
      throw Error(fmt::format("Failed to open the LMDB environment at {}", canonical.string()), e);
    }
  }
  ++entry.users;
  return {entry.env.get(), [canonical](const bosquet::lmdb::Env*) {
            std::lock_guard release_lock(registry_lock);
            auto it = registry.find(canonical);
            if (it != registry.end() && --it->second.users == 0) registry.erase(it);
          }};
}

}  // namespace vexdig::vectordb
