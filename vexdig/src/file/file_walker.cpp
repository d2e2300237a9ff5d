#include "file/file_walker.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>

#include "file/binary_file.h"
#include "file/ignore_stack.h"
#include "logging/log.h"

namespace vexdig {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "vexdig::file";

bool is_skipped_directory_name(std::string_view name) {
  return std::find(kSkippedDirectories.begin(), kSkippedDirectories.end(), name) != kSkippedDirectories.end();
}

bool ends_with_ignoring_ascii_case(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  const auto tail = text.substr(text.size() - suffix.size());
  return std::equal(tail.begin(), tail.end(), suffix.begin(),
                    [](char a, char b) { return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b; });
}

bool is_skipped_file_name(std::string_view name) {
  if (is_skipped_directory_name(name)) return true;
  if (ends_with_ignoring_ascii_case(name, ".min.js") || ends_with_ignoring_ascii_case(name, ".bundle.js")) {
    return true;
  }
  const auto extension = lowercase_extension_of_name(name);
  return extension &&
         std::find(kSkippedExtensions.begin(), kSkippedExtensions.end(), *extension) != kSkippedExtensions.end();
}

void append_joined(std::string& out, std::string_view folder, std::string_view name) {
  out.assign(folder);
  if (!out.empty() && out.back() != '/') out += '/';
  out.append(name);
}

// Owns one file descriptor.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  [[nodiscard]] int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// Folders whose descriptors are kept open at once for opening their entries relative to
// them; the entries of further folders are opened by full path, so that deep or wide trees
// cannot exhaust descriptors.
constexpr int kOpenFolderLimit = 128;
// Candidates of one folder probed by one task; a folder with more hands the rest to others.
constexpr std::size_t kProbeBatch = 64;
// Bytes of folder entries read by one system call.
constexpr std::size_t kListingBytes = 32768;

// A listed folder's descriptor, shared by the tasks that open its entries relative to it,
// and counted against kOpenFolderLimit while it lives.
class OpenFolder {
 public:
  OpenFolder(UniqueFd fd, std::atomic<int>& count) : fd_(std::move(fd)), count_(count) {}
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;
  ~OpenFolder() { count_.fetch_sub(1, std::memory_order_relaxed); }

  [[nodiscard]] int fd() const { return fd_.get(); }

 private:
  UniqueFd fd_;
  std::atomic<int>& count_;
};

// A regular file that passed the name tests; its content test decides whether it is returned.
struct Candidate {
  DiscoveredFile file;   // the path as yielded; the size once probed
  std::size_t name = 0;  // where the file name begins in the path
  bool binary = false;
};

// What the walk of one folder met, in its order: the folder's own errors, its entries'
// records and its subfolders' outcomes. Complete once its listing and the content tests it
// handed on are done; only then is it merged.
struct FolderOutcome {
  struct Record {
    // Error and Skipped index `texts`, Candidate `candidates`, Folder `folders`; WorkTreeTop
    // marks where the global excludes' errors go when this is the first work tree met.
    enum class Kind : std::uint8_t { Error, Skipped, Candidate, Folder, WorkTreeTop };
    Kind kind;
    std::uint32_t index = 0;
  };

  std::vector<Record> records;
  std::vector<std::string> texts;  // error texts and the paths of files skipped by name
  std::vector<Candidate> candidates;
  std::vector<std::unique_ptr<FolderOutcome>> folders;
  std::uint64_t entries = 0;                 // entries walked here, for total_files
  std::uint64_t unlogged_skips = 0;          // files dropped without a record
  std::atomic<std::uint32_t> unfinished{1};  // the listing and the content-test tasks still running

  void add_text(Record::Kind kind, std::string text) {
    records.push_back({kind, static_cast<std::uint32_t>(texts.size())});
    texts.push_back(std::move(text));
  }
  void add_error(std::string_view path, int error) {
    add_text(Record::Kind::Error, std::string(path) + ": " + std::strerror(error));
  }
};

// Lists one folder into `outcome`.
struct FolderTask {
  FolderOutcome* outcome;
  std::string path;                            // as yielded: the root as given joined with the path below it
  std::string absolute_path;                   // for the ignore rules
  std::size_t name = 0;                        // where the folder's name begins in `path`
  std::shared_ptr<const OpenFolder> parent;    // none: open by full path
  std::shared_ptr<const IgnoreStack> ignores;  // the rules in force in the parent
  bool below_skipped = false;                  // a folder on the way down from the root has a skipped name
  bool is_root = false;                        // the root may be a symbolic link
};

// Makes the content tests of the candidates [begin, end) of `outcome`.
struct ProbeTask {
  FolderOutcome* outcome;
  std::size_t begin;
  std::size_t end;
  std::shared_ptr<const OpenFolder> folder;  // none: open by full path
  bool sizes_from_reads;                     // short_reads_give_sizes of the folder
};

using Task = std::variant<FolderTask, ProbeTask>;

// Buffers one thread reuses from folder to folder.
struct Scratch {
  struct Entry {
    std::uint32_t name;  // offset of the name, 0-terminated, in `names`
    std::uint32_t size;
    unsigned char type;  // d_type
  };
  std::vector<char> listing = std::vector<char>(kListingBytes);
  std::string names;
  std::vector<Entry> entries;
  std::size_t folders = 0;  // entries that may be folders
  std::size_t files = 0;    // entries that may be regular files
  std::string path;
  std::string absolute_path;
  std::vector<Task> tasks;
};

// True when the folder open as `fd` lies on a local disk or memory file system, where a read
// of a regular file that returns fewer bytes than asked for ends at the file's size (on
// others, such as /proc, /sys or network file systems, the size in the status may differ).
bool short_reads_give_sizes(int fd) {
  struct statfs status {};
  if (::fstatfs(fd, &status) != 0) return false;
  switch (status.f_type) {
    case EXT4_SUPER_MAGIC:
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case OVERLAYFS_SUPER_MAGIC: return true;
    default: return false;
  }
}

// The content test of one candidate, with its size from the read when `sizes_from_reads` and
// it read less than the test asks for, else from the open file's status. Opens relative to
// `folder_fd` when it is open.
void probe(Candidate& candidate, int folder_fd, bool sizes_from_reads) {
  const char* path = candidate.file.path.c_str();
  const char* name = path + candidate.name;
  const UniqueFd fd(folder_fd >= 0 ? ::openat(folder_fd, name, O_RDONLY | O_CLOEXEC)
                                   : ::open(path, O_RDONLY | O_CLOEXEC));
  struct stat status {};
  if (fd.get() < 0) {
    // Unopenable files count as text; their size comes from the entry itself.
    const int stated =
        folder_fd >= 0 ? ::fstatat(folder_fd, name, &status, AT_SYMLINK_NOFOLLOW) : ::lstat(path, &status);
    candidate.file.size = stated == 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
    return;
  }
  ssize_t bytes_read = 0;
  candidate.binary = is_binary_descriptor(fd.get(), bytes_read);
  if (candidate.binary) return;
  if (sizes_from_reads && bytes_read >= 0 && static_cast<std::size_t>(bytes_read) < kBinaryProbeBytes) {
    candidate.file.size = static_cast<std::uint64_t>(bytes_read);
  } else if (::fstat(fd.get(), &status) == 0) {
    candidate.file.size = static_cast<std::uint64_t>(status.st_size);
  }
}

// Lists the folders of the tree as tasks on a pool of threads: each folder's listing yields
// its files, whose content tests follow at once, and its subfolders, which become tasks of
// their own. Every folder's outcome goes to the place its parent's listing reserved for it;
// the calling thread merges the outcomes in walk order as they complete, and runs tasks
// while the next one is not.
class Walk {
 public:
  Walk(const FileWalker& settings, WalkResult& result)
      : settings_(settings), result_(result), log_skips_(logging::enabled(kTarget, logging::Level::Debug)) {}
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;
  ~Walk() { join(); }

  void run() {
    const std::string root = settings_.root.string();
    FolderOutcome& top = *top_;
    struct stat status {};
    if (::stat(root.c_str(), &status) != 0) {
      top.add_error(root, errno);
      top.unfinished = 0;
      return;
    }
    ++top.entries;
    if (!S_ISDIR(status.st_mode)) {
      if (S_ISREG(status.st_mode)) visit_file(top, root, file_name_of(settings_.root).value_or(root), 0, false);
      probe_all(top, 0, top.candidates.size(), -1, false);
      top.unfinished = 0;
      return;
    }
    std::error_code error;
    fs::path absolute = fs::canonical(settings_.root, error);
    if (error) absolute = fs::absolute(settings_.root).lexically_normal();
    auto ignores = std::make_shared<IgnoreStack>(settings_.respect_gitignore);
    for (auto& text : ignores->push_ancestors(absolute)) top.add_text(Record::Kind::Error, std::move(text));
    global_errors_reported_ = ignores->in_work_tree();
    global_ignores_ = ignores;
    {
      const std::lock_guard lock(mutex_);
      ++pending_;
    }
    run_task(Task{FolderTask{&top, root, absolute.string(), 0, nullptr, std::move(ignores), false, true}}, scratch_);
  }

  // Takes the outcomes in walk order as they complete: records are logged and files returned
  // in the order a depth-first walk meets them, each folder's entries in the order the file
  // system lists them. Each outcome is freed once taken. Joins the other threads at the end.
  void merge() {
    struct Cursor {
      std::unique_ptr<FolderOutcome> folder;
      std::size_t next = 0;
    };
    std::vector<Cursor> stack;
    await(*top_);
    stack.push_back({std::move(top_)});
    while (!stack.empty()) {
      FolderOutcome& folder = *stack.back().folder;
      if (stack.back().next == folder.records.size()) {
        stats().total_files += folder.entries;
        stats().skipped_files += folder.unlogged_skips;
        stack.pop_back();
        continue;
      }
      const Record record = folder.records[stack.back().next++];
      switch (record.kind) {
        case Record::Kind::Error: logging::warn(kTarget, "Error walking file: {}", folder.texts[record.index]); break;
        case Record::Kind::Skipped:
          ++stats().skipped_files;
          logging::debug(kTarget, "Skipping file: {}", folder.texts[record.index]);
          break;
        case Record::Kind::Candidate: take(folder.candidates[record.index]); break;
        case Record::Kind::Folder:
          await(*folder.folders[record.index]);
          stack.push_back({std::move(folder.folders[record.index])});
          break;
        case Record::Kind::WorkTreeTop:
          if (global_errors_reported_) break;
          global_errors_reported_ = true;
          for (const auto& text : global_ignores_->global_excludes_errors()) {
            logging::warn(kTarget, "Error walking file: {}", text);
          }
          break;
      }
    }
    join();
  }

 private:
  using Record = FolderOutcome::Record;

  WalkStats& stats() { return result_.stats; }

  void take(Candidate& candidate) {
    if (candidate.binary) {
      ++stats().skipped_files;
      logging::debug(kTarget, "Skipping file: {}", candidate.file.path.native());
    } else if (candidate.file.language == Language::Unknown) {
      ++stats().skipped_files;
    } else {
      ++stats().indexable_files;
      stats().total_size += candidate.file.size;
      ++stats().files_by_language[candidate.file.language];
      // The walk is ahead of the merge: room for the candidates it met so far spares the
      // list most of its moves to larger (and freshly mapped) storage.
      auto& files = result_.files;
      if (files.size() == files.capacity()) files.reserve(std::max(2 * files.size(), candidates_.load()));
      files.push_back(std::move(candidate.file));
    }
  }

  // Runs tasks until none is queued or running (on the other threads).
  void work(Scratch& scratch) {
    while (true) {
      std::optional<Task> task;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !tasks_.empty() || pending_ == 0; });
        if (tasks_.empty()) return;
        task.emplace(std::move(tasks_.back()));
        tasks_.pop_back();
      }
      run_task(std::move(*task), scratch);
    }
  }

  // Runs tasks on the calling thread until `outcome` is complete.
  void await(const FolderOutcome& outcome) {
    while (outcome.unfinished.load() != 0) {
      std::optional<Task> task;
      {
        std::unique_lock lock(mutex_);
        awaited_ = &outcome;
        ready_.wait(lock, [&] { return !tasks_.empty() || outcome.unfinished.load() == 0; });
        awaited_ = nullptr;
        if (tasks_.empty()) return;
        task.emplace(std::move(tasks_.back()));
        tasks_.pop_back();
      }
      run_task(std::move(*task), scratch_);
    }
  }

  // Runs `task` (already counted as pending); then its folders are closed, and its part of
  // its outcome and the task itself are counted done.
  void run_task(Task task, Scratch& scratch) {
    struct Done {
      Walk& walk;
      FolderOutcome* outcome;
      ~Done() { walk.count_done(outcome); }
    } done{*this, std::visit([](const auto& t) { return t.outcome; }, task)};
    if (auto* folder = std::get_if<FolderTask>(&task)) {
      list(*folder, scratch);
    } else {
      const auto& probes = std::get<ProbeTask>(task);
      probe_all(*done.outcome, probes.begin, probes.end, probes.folder ? probes.folder->fd() : -1,
                probes.sizes_from_reads);
    }
    task = FolderTask{};
  }

  void count_done(FolderOutcome* outcome) {
    // Once complete, `outcome` may be merged and freed at any time.
    const bool complete = outcome->unfinished.fetch_sub(1) == 1;
    bool wake = false;
    {
      const std::lock_guard lock(mutex_);
      wake = --pending_ == 0 || (complete && awaited_ == outcome);
    }
    if (wake) ready_.notify_all();
  }

  // Queues the tasks of `scratch`, starting the other threads on the first call.
  void submit(Scratch& scratch) {
    if (scratch.tasks.empty()) return;
    const std::size_t count = scratch.tasks.size();
    {
      const std::lock_guard lock(mutex_);
      for (Task& task : scratch.tasks) tasks_.push_back(std::move(task));
      pending_ += count;
      if (workers_.empty()) {
        const unsigned threads = std::min(std::max(1u, std::thread::hardware_concurrency()), 8u);
        for (unsigned i = 1; i < threads; ++i) {
          workers_.emplace_back([this] {
            Scratch own;
            work(own);
          });
        }
      }
    }
    scratch.tasks.clear();
    if (count == 1) {
      ready_.notify_one();
    } else {
      ready_.notify_all();
    }
  }

  // Joins the other threads once every task is done.
  void join() {
    work(scratch_);
    for (std::thread& worker : workers_) worker.join();
    workers_.clear();
  }

  static void probe_all(FolderOutcome& outcome, std::size_t begin, std::size_t end, int folder_fd,
                        bool sizes_from_reads) {
    for (std::size_t i = begin; i < end; ++i) probe(outcome.candidates[i], folder_fd, sizes_from_reads);
  }

  // Lists the folder of `task` into its outcome, queues its subfolders and the content
  // tests beyond the first batch, and makes those of the first batch. An unreadable folder
  // is recorded and passed over.
  void list(FolderTask& task, Scratch& scratch) {
    FolderOutcome& outcome = *task.outcome;
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (task.is_root ? 0 : O_NOFOLLOW);
    UniqueFd fd(task.parent ? ::openat(task.parent->fd(), task.path.c_str() + task.name, flags)
                            : ::open(task.path.c_str(), flags));
    task.parent.reset();
    if (fd.get() < 0) return outcome.add_error(task.path, errno);

    IgnoreFilesPresent present;
    read_entries(fd.get(), task.path, outcome, present, scratch);
    std::shared_ptr<const IgnoreStack> ignores = std::move(task.ignores);
    if (present.any()) {
      auto own = std::make_shared<IgnoreStack>(*ignores);
      for (auto& text : own->push(task.absolute_path, present)) outcome.add_text(Record::Kind::Error, std::move(text));
      ignores = std::move(own);
      if (settings_.respect_gitignore && present.git) outcome.records.push_back({Record::Kind::WorkTreeTop});
    }

    outcome.records.reserve(outcome.records.size() + scratch.entries.size());
    outcome.candidates.reserve(scratch.files);
    outcome.folders.reserve(scratch.folders);
    std::vector<FolderTask> subfolders;
    for (const Scratch::Entry& entry : scratch.entries) {
      const char* name_text = scratch.names.data() + entry.name;
      const std::string_view name(name_text, entry.size);
      if (!settings_.include_hidden && name.front() == '.') continue;
      append_joined(scratch.path, task.path, name);
      unsigned char type = entry.type;
      if (type == DT_UNKNOWN) {
        struct stat status {};
        if (::fstatat(fd.get(), name_text, &status, AT_SYMLINK_NOFOLLOW) != 0) {
          outcome.add_error(scratch.path, errno);
          continue;
        }
        type = S_ISDIR(status.st_mode) ? DT_DIR : S_ISREG(status.st_mode) ? DT_REG : DT_LNK;
      }
      append_joined(scratch.absolute_path, task.absolute_path, name);
      if (ignores->match(scratch.absolute_path, type == DT_DIR) == IgnoreMatch::Ignore) continue;
      ++outcome.entries;
      const std::size_t name_offset = scratch.path.size() - name.size();
      if (type == DT_DIR) {
        outcome.records.push_back({Record::Kind::Folder, static_cast<std::uint32_t>(outcome.folders.size())});
        outcome.folders.push_back(std::make_unique<FolderOutcome>());
        subfolders.push_back({outcome.folders.back().get(), scratch.path, scratch.absolute_path, name_offset, nullptr,
                              ignores, task.below_skipped || is_skipped_directory_name(name), false});
      } else if (type == DT_REG) {
        visit_file(outcome, scratch.path, name, name_offset, task.below_skipped);
      }
    }

    candidates_ += outcome.candidates.size();
    const std::size_t batch_end = std::min(outcome.candidates.size(), kProbeBatch);
    const bool sizes_from_reads = !outcome.candidates.empty() && short_reads_give_sizes(fd.get());
    std::shared_ptr<const OpenFolder> shared;
    if (!subfolders.empty() || batch_end < outcome.candidates.size()) shared = share(fd);
    // The queue gives out its latest task first: the first subfolder is taken first, so the
    // walk goes on roughly in the merge's order, and the tests of this folder before it.
    for (auto subfolder = subfolders.rbegin(); subfolder != subfolders.rend(); ++subfolder) {
      subfolder->parent = shared;
      scratch.tasks.emplace_back(std::move(*subfolder));
    }
    for (std::size_t begin = batch_end; begin < outcome.candidates.size(); begin += kProbeBatch) {
      outcome.unfinished.fetch_add(1);
      scratch.tasks.emplace_back(ProbeTask{&outcome, begin, std::min(begin + kProbeBatch, outcome.candidates.size()),
                                           shared, sizes_from_reads});
    }
    submit(scratch);
    probe_all(outcome, 0, batch_end, shared ? shared->fd() : fd.get(), sizes_from_reads);
  }

  // Reads the entries of the open folder into `scratch` in the file system's order ("." and
  // ".." left out), noting the ignore files among them; a failed read is recorded. A folder
  // removed while it is read ends like one read to its end, as with readdir.
  static void read_entries(int fd, const std::string& path, FolderOutcome& outcome, IgnoreFilesPresent& present,
                           Scratch& scratch) {
    scratch.names.clear();
    scratch.entries.clear();
    scratch.folders = 0;
    scratch.files = 0;
    while (true) {
      const ssize_t n = ::getdents64(fd, scratch.listing.data(), scratch.listing.size());
      if (n < 0 && errno != ENOENT) outcome.add_error(path, errno);
      if (n <= 0) return;
      for (std::size_t at = 0; at < static_cast<std::size_t>(n);) {
        const auto* entry = reinterpret_cast<const struct dirent64*>(scratch.listing.data() + at);
        at += entry->d_reclen;
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        present.note(name);
        scratch.folders += entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN;
        scratch.files += entry->d_type == DT_REG || entry->d_type == DT_UNKNOWN;
        scratch.entries.push_back(
            {static_cast<std::uint32_t>(scratch.names.size()), static_cast<std::uint32_t>(name.size()), entry->d_type});
        scratch.names.append(name);
        scratch.names.push_back('\0');
      }
    }
  }

  // The folder open as `fd`, to be shared with the tasks it hands on while the count of such
  // folders allows; none beyond it (then `fd` stays with the caller).
  std::shared_ptr<const OpenFolder> share(UniqueFd& fd) {
    if (open_folders_.fetch_add(1, std::memory_order_relaxed) >= kOpenFolderLimit) {
      open_folders_.fetch_sub(1, std::memory_order_relaxed);
      return nullptr;
    }
    return std::make_shared<const OpenFolder>(std::move(fd), open_folders_);
  }

  // The name tests of one regular file at `path` (its name at `name_offset`, or `name` for
  // the root); a candidate's content test comes later, the language decides last.
  void visit_file(FolderOutcome& outcome, const std::string& path, std::string_view name, std::size_t name_offset,
                  bool below_skipped) {
    if (below_skipped || is_skipped_file_name(name)) {
      if (log_skips_) {
        outcome.add_text(Record::Kind::Skipped, path);
      } else {
        ++outcome.unlogged_skips;
      }
      return;
    }
    const Language language = language_from_file_name(name);
    // An Unknown file is dropped silently; the content test only decides whether a
    // skipping record is written, so it is made only when such records are wanted.
    if (language == Language::Unknown && !log_skips_) {
      ++outcome.unlogged_skips;
      return;
    }
    outcome.records.push_back({Record::Kind::Candidate, static_cast<std::uint32_t>(outcome.candidates.size())});
    outcome.candidates.push_back({DiscoveredFile{fs::path(path), 0, language}, name_offset});
  }

  const FileWalker& settings_;
  WalkResult& result_;
  bool log_skips_;
  std::unique_ptr<FolderOutcome> top_ = std::make_unique<FolderOutcome>();
  std::shared_ptr<const IgnoreStack> global_ignores_;  // whose global excludes errors are logged
  bool global_errors_reported_ = false;
  std::atomic<int> open_folders_{0};
  std::atomic<std::size_t> candidates_{0};  // met so far
  Scratch scratch_;                         // the calling thread's
  std::mutex mutex_;
  std::condition_variable ready_;           // a task is queued, all are done, or the awaited outcome is complete
  std::vector<Task> tasks_;                 // queued; the latest goes first
  std::size_t pending_ = 0;                 // queued or running
  const FolderOutcome* awaited_ = nullptr;  // by the merge
  std::vector<std::thread> workers_;
};

void log_summary(const WalkStats& stats) {
  logging::info(kTarget, "File discovery complete:");
  logging::info(kTarget, "  Total files found: {}", stats.total_files);
  logging::info(kTarget, "  Indexable files: {}", stats.indexable_files);
  logging::info(kTarget, "  Binary/skipped: {}", stats.skipped_files);
  logging::info(kTarget, "  Total size: {:.2f} MB", static_cast<double>(stats.total_size) / 1048576.0);
  if (stats.files_by_language.empty()) return;
  logging::info(kTarget, "  Files by language:");
  std::vector<std::pair<Language, std::uint64_t>> counts(stats.files_by_language.begin(),
                                                         stats.files_by_language.end());
  std::stable_sort(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  if (counts.size() > 10) counts.resize(10);
  for (const auto& [language, count] : counts) logging::info(kTarget, "    {}: {}", language_name(language), count);
}

}  // namespace

namespace {

// The ignore files of `folder`, from their status alone.
IgnoreFilesPresent ignore_files_in(const fs::path& folder) {
  IgnoreFilesPresent present;
  for (const std::string_view name : {".gitignore", ".ignore", ".vexdigignore", ".lumsiftignore", ".git"}) {
    struct stat status {};
    if (::lstat((folder / name).c_str(), &status) == 0) present.note(name);
  }
  return present;
}

}  // namespace

bool FileWalker::lists(const fs::path& path) const {
  const fs::path relative = path.lexically_relative(root);
  if (relative.empty() || *relative.begin() == "." || *relative.begin() == "..") return false;
  std::error_code error;
  fs::path folder = fs::canonical(root, error);
  if (error) folder = fs::absolute(root).lexically_normal();
  IgnoreStack ignores(respect_gitignore);
  (void)ignores.push_ancestors(folder);
  bool below_skipped = false;
  for (auto part = relative.begin(); part != relative.end(); ++part) {
    if (const IgnoreFilesPresent present = ignore_files_in(folder); present.any()) (void)ignores.push(folder, present);
    const std::string& name = part->native();
    if (!include_hidden && name.starts_with('.')) return false;
    const fs::path entry = folder / name;
    struct stat status {};
    if (::lstat(entry.c_str(), &status) != 0) return false;
    const bool last = std::next(part) == relative.end();
    if (last ? !S_ISREG(status.st_mode) : !S_ISDIR(status.st_mode)) return false;
    if (ignores.match(entry.native(), !last) == IgnoreMatch::Ignore) return false;
    if (last) {
      return !below_skipped && !is_skipped_file_name(name) && language_from_file_name(name) != Language::Unknown &&
             !is_binary_file(entry);
    }
    below_skipped = below_skipped || is_skipped_directory_name(name);
    folder = entry;
  }
  return false;
}

bool is_skipped_by_name(std::string_view relative_path) {
  std::size_t start = 0;
  while (true) {
    const auto slash = relative_path.find('/', start);
    if (slash == std::string_view::npos) return is_skipped_file_name(relative_path.substr(start));
    if (is_skipped_directory_name(relative_path.substr(start, slash - start))) return true;
    start = slash + 1;
  }
}

WalkResult FileWalker::walk() const {
  logging::debug(kTarget, "Starting file walk in: {}", root.string());
  WalkResult result;
  Walk walk(*this, result);
  walk.run();
  walk.merge();
  log_summary(result.stats);
  return result;
}

}  // namespace vexdig
