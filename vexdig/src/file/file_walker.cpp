#include "file/file_walker.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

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

// Folders this deep and deeper do not keep their descriptor open while their entries are
// visited (their files are opened by full path), so deep trees cannot exhaust descriptors.
constexpr std::size_t kOpenFolderLimit = 128;

struct Entry {
  std::string name;
  unsigned char type;  // d_type
};

struct Folder {
  std::string path;            // as yielded: the root as given joined with the path below it
  std::string absolute_path;   // for the ignore rules
  bool below_skipped = false;  // a folder on the way down from the root has a skipped name
  UniqueFd fd;                 // for opening entries relative to the folder; may be closed
  std::vector<Entry> entries;
  std::size_t next = 0;
};

// What the walk met, in its order: a walk error, a file skipped by name, or a candidate
// file whose content test is pending (then made).
struct Outcome {
  enum class Kind : std::uint8_t { Error, Skipped, Candidate };
  Kind kind;
  Language language;
  std::string text;  // the error's text or the file's path
  bool binary = false;
  std::uint64_t size = 0;
};

// The content test of one candidate, with its size from the open file's status.
void probe(Outcome& outcome) {
  const UniqueFd fd(::open(outcome.text.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat status {};
  if (fd.get() < 0) {
    // Unopenable files count as text; their size comes from the entry itself.
    outcome.size = ::lstat(outcome.text.c_str(), &status) == 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
    return;
  }
  outcome.binary = is_binary_descriptor(fd.get());
  if (!outcome.binary && ::fstat(fd.get(), &status) == 0) outcome.size = static_cast<std::uint64_t>(status.st_size);
}

// Makes the content tests of the candidates while the walk goes on listing folders. The
// opens and reads dominate the walk of a source tree, so once a walk has met more than a
// few candidates, worker threads take them in batches as they come; a small walk probes
// inline at its end. `finish` probes what is left on the calling thread and joins.
class ProbePool {
 public:
  ProbePool() = default;
  ProbePool(const ProbePool&) = delete;
  ProbePool& operator=(const ProbePool&) = delete;
  ~ProbePool() { finish(); }

  // `outcome` stays where it is until `finish` returns.
  void submit(Outcome* outcome) {
    {
      const std::lock_guard lock(mutex_);
      pending_.push_back(outcome);
      if (workers_.empty() && pending_.size() > kInlineLimit) start();
      // Workers go on while batches are waiting: wake one only when a batch has just filled.
      if (workers_.empty() || pending_.size() - next_ != kBatch) return;
    }
    ready_.notify_one();
  }

  void finish() {
    {
      const std::lock_guard lock(mutex_);
      if (done_) return;
      done_ = true;
    }
    ready_.notify_all();
    work();
    for (std::thread& worker : workers_) worker.join();
  }

 private:
  static constexpr std::size_t kInlineLimit = 64;
  static constexpr std::size_t kBatch = 16;

  void start() {
    const std::size_t threads = std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), 8);
    for (std::size_t i = 1; i < threads; ++i) workers_.emplace_back([this] { work(); });
  }

  // Probes batches until the walk is done and nothing is left.
  void work() {
    std::vector<Outcome*> batch;
    while (true) {
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return done_ || pending_.size() - next_ >= kBatch; });
        if (next_ == pending_.size()) return;  // done, and nothing is left
        const std::size_t end = std::min(next_ + kBatch, pending_.size());
        batch.assign(pending_.begin() + static_cast<std::ptrdiff_t>(next_),
                     pending_.begin() + static_cast<std::ptrdiff_t>(end));
        next_ = end;
      }
      for (Outcome* outcome : batch) probe(*outcome);
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<Outcome*> pending_;  // every candidate submitted, in walk order
  std::size_t next_ = 0;           // the first not taken
  bool done_ = false;
  std::vector<std::thread> workers_;
};

class Walk {
 public:
  Walk(const FileWalker& settings, WalkResult& result)
      : settings_(settings),
        result_(result),
        ignores_(settings.respect_gitignore),
        log_skips_(logging::enabled(kTarget, logging::Level::Debug)) {}

  void run() {
    const std::string root = settings_.root.string();
    struct stat status {};
    if (::stat(root.c_str(), &status) != 0) return walk_error(root, errno);
    ++stats().total_files;
    if (!S_ISDIR(status.st_mode)) {
      if (S_ISREG(status.st_mode)) visit_file(root, file_name_of(settings_.root).value_or(root), false);
      return;
    }
    std::error_code error;
    fs::path absolute = fs::canonical(settings_.root, error);
    if (error) absolute = fs::absolute(settings_.root).lexically_normal();
    for (auto& text : ignores_.push_ancestors(absolute)) log_error(std::move(text));
    enter(UniqueFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), root, absolute.string(), false);
    while (!folders_.empty()) step();
  }

  // Waits for the content tests of all candidates, then takes the outcomes in walk order:
  // records are logged and files returned in the order the walk met them.
  void finish() {
    probes_.finish();
    for (Outcome& outcome : outcomes_) {
      switch (outcome.kind) {
        case Outcome::Kind::Error: logging::warn(kTarget, "Error walking file: {}", outcome.text); break;
        case Outcome::Kind::Skipped:
          ++stats().skipped_files;
          logging::debug(kTarget, "Skipping file: {}", outcome.text);
          break;
        case Outcome::Kind::Candidate:
          if (outcome.binary) {
            ++stats().skipped_files;
            logging::debug(kTarget, "Skipping file: {}", outcome.text);
          } else if (outcome.language == Language::Unknown) {
            ++stats().skipped_files;
          } else {
            ++stats().indexable_files;
            stats().total_size += outcome.size;
            ++stats().files_by_language[outcome.language];
            result_.files.push_back({fs::path(std::move(outcome.text)), outcome.size, outcome.language});
          }
          break;
      }
    }
  }

 private:
  WalkStats& stats() { return result_.stats; }

  void log_error(std::string text) { outcomes_.push_back({Outcome::Kind::Error, Language::Unknown, std::move(text)}); }
  void walk_error(std::string_view path, int error) { log_error(std::string(path) + ": " + std::strerror(error)); }

  // Lists the folder open as `fd` (already counted) and makes it the current one; an
  // unreadable folder is logged and passed over.
  void enter(UniqueFd fd, std::string path, std::string absolute_path, bool below_skipped) {
    if (fd.get() < 0) return walk_error(path, errno);
    DIR* dir = ::fdopendir(::dup(fd.get()));
    if (dir == nullptr) return walk_error(path, errno);
    Folder folder{std::move(path), std::move(absolute_path), below_skipped, std::move(fd), {}, 0};
    IgnoreFilesPresent present;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      present.note(name);
      folder.entries.push_back({std::string(name), entry->d_type});
    }
    if (errno != 0) walk_error(folder.path, errno);
    ::closedir(dir);
    if (folders_.size() + 1 >= kOpenFolderLimit) folder.fd.reset();
    for (auto& text : ignores_.push(folder.absolute_path, present)) log_error(std::move(text));
    folders_.push_back(std::move(folder));
  }

  void step() {
    Folder& folder = folders_.back();
    if (folder.next == folder.entries.size()) {
      ignores_.pop();
      folders_.pop_back();
      return;
    }
    const Entry& entry = folder.entries[folder.next++];
    if (!settings_.include_hidden && entry.name.front() == '.') return;
    append_joined(path_, folder.path, entry.name);
    unsigned char type = entry.type;
    if (type == DT_UNKNOWN) {
      struct stat status {};
      if (stat_entry(folder, entry.name, status) != 0) return walk_error(path_, errno);
      type = S_ISDIR(status.st_mode) ? DT_DIR : S_ISREG(status.st_mode) ? DT_REG : DT_LNK;
    }
    append_joined(absolute_path_, folder.absolute_path, entry.name);
    if (ignores_.match(absolute_path_, type == DT_DIR) == IgnoreMatch::Ignore) return;
    ++stats().total_files;
    if (type == DT_DIR) {
      const bool below_skipped = folder.below_skipped || is_skipped_directory_name(entry.name);
      UniqueFd fd(open_entry(folder, entry.name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      return enter(std::move(fd), path_, absolute_path_, below_skipped);  // `folder` is invalid now
    }
    if (type == DT_REG) visit_file(path_, entry.name, folder.below_skipped);
  }

  int open_entry(const Folder& folder, const std::string& name, int flags) const {
    return folder.fd.get() >= 0 ? ::openat(folder.fd.get(), name.c_str(), flags) : ::open(path_.c_str(), flags);
  }
  int stat_entry(const Folder& folder, const std::string& name, struct stat& status) const {
    return folder.fd.get() >= 0 ? ::fstatat(folder.fd.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW)
                                : ::lstat(path_.c_str(), &status);
  }

  // The name tests of one regular file; the content test comes later (finish), the
  // language decides last.
  void visit_file(const std::string& path, std::string_view name, bool below_skipped) {
    if (below_skipped || is_skipped_file_name(name)) {
      outcomes_.push_back({Outcome::Kind::Skipped, Language::Unknown, path});
      return;
    }
    const Language language = language_from_file_name(name);
    // An Unknown file is dropped silently; the content test only decides whether a
    // skipping record is written, so it is made only when such records are wanted.
    if (language == Language::Unknown && !log_skips_) {
      ++stats().skipped_files;
      return;
    }
    probes_.submit(&outcomes_.emplace_back(Outcome{Outcome::Kind::Candidate, language, path}));
  }

  const FileWalker& settings_;
  WalkResult& result_;
  IgnoreStack ignores_;
  bool log_skips_;
  std::vector<Folder> folders_;
  std::deque<Outcome> outcomes_;  // in walk order; elements stay in place for the probes
  ProbePool probes_;              // after `outcomes_`: joined before the outcomes go
  std::string path_;               // the current entry's path, as yielded
  std::string absolute_path_;      // and in absolute form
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
  walk.finish();
  log_summary(result.stats);
  return result;
}

}  // namespace vexdig
