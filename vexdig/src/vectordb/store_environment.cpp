#include "vectordb/store_environment.h"

#include <bosquet/error.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include "common/error.h"

namespace vexdig::vectordb {
namespace {

// LMDB calls this when a page breaks its invariants, and aborts when it returns: the
// process cannot go on safely, so it ends here with the program's error status instead.
void on_damaged_page(MDB_env* env, const char* message) {
  const char* folder = nullptr;
  if (mdb_env_get_path(env, &folder) != MDB_SUCCESS || folder == nullptr) folder = "?";
  std::fprintf(stderr, "Error: %s\n", damaged_store_text(folder, message).c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

// Refuses a data file that ends before the last page the environment records (a full disk,
// an interrupted copy): reading such a page through the memory map would kill the process.
void check_data_file(const bosquet::lmdb::Env& env, const std::filesystem::path& folder) {
  MDB_envinfo info{};
  MDB_stat stat{};
  bosquet::lmdb::check(mdb_env_info(env.get(), &info));
  bosquet::lmdb::check(mdb_env_stat(env.get(), &stat));
  const std::uint64_t needed = (std::uint64_t{info.me_last_pgno} + 1) * stat.ms_psize;
  struct stat file {};
  if (::stat((folder / "data.mdb").c_str(), &file) != 0) return;  // LMDB has just opened it
  if (static_cast<std::uint64_t>(file.st_size) < needed) {
    throw Error(damaged_store_text(
        folder, fmt::format("data.mdb holds {} bytes, its last page ends at byte {}", file.st_size, needed)));
  }
}

// LMDB's answers for a data file that is not a sound environment.
bool is_damage(const bosquet::Error& error) {
  const int code = error.lmdb_code();
  return code == MDB_INVALID || code == MDB_CORRUPTED || code == MDB_PAGE_NOTFOUND || code == MDB_VERSION_MISMATCH;
}

struct OpenEnvironment {
  std::unique_ptr<bosquet::lmdb::Env> env;
  std::size_t users = 0;
};

// Lookups, openings and closings all happen under this one lock, so an environment is
// never being closed while the same folder is opened again.
std::mutex registry_lock;
std::map<std::filesystem::path, OpenEnvironment> registry;

}  // namespace

std::string damaged_store_text(const std::filesystem::path& folder, std::string_view reason) {
  return fmt::format("The store at {} is damaged ({}). Run vexdig index --force to rebuild it.", folder.string(),
                     reason);
}

std::shared_ptr<const bosquet::lmdb::Env> shared_environment(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::path canonical = std::filesystem::canonical(folder, ec);
  if (ec) throw Error(fmt::format("Failed to resolve the store folder {}: {}", folder.string(), ec.message()));

  std::lock_guard lock(registry_lock);
  OpenEnvironment& entry = registry[canonical];
  if (!entry.env) {
    try {
      auto env = std::make_unique<bosquet::lmdb::Env>(bosquet::lmdb::Env::open(canonical, kStoreEnvOptions));
      (void)mdb_env_set_assert(env->get(), &on_damaged_page);
      check_data_file(*env, canonical);
      entry.env = std::move(env);
    } catch (const bosquet::Error& e) {
      registry.erase(canonical);
      if (is_damage(e)) throw Error(damaged_store_text(canonical, e.what()));
      throw Error(fmt::format("Failed to open the LMDB environment at {}", canonical.string()), e);
    } catch (const std::exception&) {
      registry.erase(canonical);
      throw;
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
