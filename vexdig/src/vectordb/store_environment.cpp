#include "vectordb/store_environment.h"

#include <bosquet/error.h>
#include <dlfcn.h>
#include <fmt/format.h>
#include <link.h>
#include <signal.h>
#include <sys/stat.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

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

// LMDB trusts the pages it reads: on a damaged one it can follow a broken pointer and fault
// inside its own code. Such a fault ends the process with the damaged-store text and status 1,
// like a failed assertion; a fault anywhere else goes on to the handler that was there before.
struct FaultGuard {
  std::uintptr_t code_begin = 0;
  std::uintptr_t code_end = 0;
  char message[4096] = {};
  std::size_t length = 0;
  struct sigaction previous_segv {};
  struct sigaction previous_bus {};
};
FaultGuard fault_guard;

int find_lmdb_code(dl_phdr_info* info, std::size_t, void* symbol) {
  const auto address = reinterpret_cast<std::uintptr_t>(symbol);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_LOAD || (segment.p_flags & PF_X) == 0) continue;
    const std::uintptr_t begin = info->dlpi_addr + segment.p_vaddr;
    const std::uintptr_t end = begin + segment.p_memsz;
    if (address >= begin && address < end) {
      fault_guard.code_begin = begin;
      fault_guard.code_end = end;
      return 1;
    }
  }
  return 0;
}

std::uintptr_t faulting_instruction(const void* context) {
  const auto* machine = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  return static_cast<std::uintptr_t>(machine->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return static_cast<std::uintptr_t>(machine->uc_mcontext.pc);
#else
  (void)machine;
  return 0;
#endif
}

void on_fault(int signal, siginfo_t* info, void* context) {
  const std::uintptr_t pc = faulting_instruction(context);
  if (pc >= fault_guard.code_begin && pc < fault_guard.code_end && fault_guard.length > 0) {
    (void)!::write(STDERR_FILENO, fault_guard.message, fault_guard.length);
    ::_exit(1);
  }
  const struct sigaction& previous = signal == SIGBUS ? fault_guard.previous_bus : fault_guard.previous_segv;
  if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
    previous.sa_sigaction(signal, info, context);
    return;
  }
  // Back to the earlier disposition: the faulting instruction runs again and ends the process.
  ::sigaction(signal, &previous, nullptr);
}

void install_fault_guard() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    (void)dl_iterate_phdr(&find_lmdb_code, reinterpret_cast<void*>(&mdb_cursor_get));
    if (fault_guard.code_end == 0) return;
    struct sigaction action {};
    action.sa_sigaction = &on_fault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGSEGV, &action, &fault_guard.previous_segv);
    ::sigaction(SIGBUS, &action, &fault_guard.previous_bus);
  });
}

// The text a fault inside LMDB prints: it names the store opened last.
void set_fault_message(const std::filesystem::path& folder) {
  const std::string text =
      "Error: " + damaged_store_text(folder, "a page of data.mdb could not be read") + "\n";
  const std::size_t length = std::min(text.size(), sizeof fault_guard.message);
  fault_guard.length = 0;
  std::copy_n(text.data(), length, fault_guard.message);
  fault_guard.length = length;
}

// Whether every page from `first` through `last` is listed in the free list of the last
// commit. Such pages may never have been written: LMDB leaves out of the file the pages a
// transaction took and gave back before it committed, though they count in its last page.
// Reading the free list goes through its pages: one cut off the file ends the process in
// the fault guard with the damaged-store text.
bool pages_are_free(const bosquet::lmdb::Env& env, std::uint64_t first, std::uint64_t last) {
  // Collected from the list rather than marked in a range, so a damaged last page number
  // cannot ask for memory the file does not back.
  std::vector<std::uint64_t> listed;
  const bosquet::lmdb::Txn txn = bosquet::lmdb::Txn::begin_read(env);
  bosquet::lmdb::Cursor cursor(txn, bosquet::lmdb::Dbi{0});
  for (auto entry = cursor.first(); entry; entry = cursor.next()) {
    // The value is a count followed by that many page numbers.
    const bosquet::Bytes value = entry->value;
    if (value.size() % sizeof(std::size_t) != 0 || value.empty()) return false;
    std::vector<std::size_t> pages(value.size() / sizeof(std::size_t));
    std::memcpy(pages.data(), value.data(), value.size());
    if (pages[0] > pages.size() - 1) return false;
    for (std::size_t i = 1; i <= pages[0]; ++i) {
      if (pages[i] >= first && pages[i] <= last) listed.push_back(pages[i]);
    }
  }
  std::sort(listed.begin(), listed.end());
  listed.erase(std::unique(listed.begin(), listed.end()), listed.end());
  return listed.size() == last - first + 1;
}

// Refuses a data file that ends before the last page the environment records (a full disk,
// an interrupted copy) unless only free pages are missing: reading a missing page through
// the memory map would kill the process.
void check_data_file(const bosquet::lmdb::Env& env, const std::filesystem::path& folder) {
  MDB_envinfo info{};
  MDB_stat stat{};
  bosquet::lmdb::check(mdb_env_info(env.get(), &info));
  bosquet::lmdb::check(mdb_env_stat(env.get(), &stat));
  const std::uint64_t needed = (std::uint64_t{info.me_last_pgno} + 1) * stat.ms_psize;
  struct stat file {};
  if (::stat((folder / "data.mdb").c_str(), &file) != 0) return;  // LMDB has just opened it
  const auto size = static_cast<std::uint64_t>(file.st_size);
  if (size < needed && !pages_are_free(env, size / stat.ms_psize, info.me_last_pgno)) {
    throw DamagedStore(folder, fmt::format("data.mdb holds {} bytes, its last page ends at byte {}", file.st_size, needed));
  }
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

bool is_store_damage(const bosquet::Error& error) {
  if (error.kind() == bosquet::ErrorKind::MissingKey) return true;
  if (error.kind() != bosquet::ErrorKind::Lmdb) return false;
  const int code = error.lmdb_code();
  return code == 0 || code == MDB_INVALID || code == MDB_CORRUPTED || code == MDB_PAGE_NOTFOUND ||
         code == MDB_VERSION_MISMATCH;
}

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
      install_fault_guard();
      set_fault_message(canonical);
      check_data_file(*env, canonical);
      entry.env = std::move(env);
    } catch (const bosquet::Error& e) {
      registry.erase(canonical);
      if (is_store_damage(e)) throw DamagedStore(canonical, e.what());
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
