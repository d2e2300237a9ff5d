#include "file/file_walker.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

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
  const auto extension = lowercase_extension(fs::path(name));
  return extension &&
         std::find(kSkippedExtensions.begin(), kSkippedExtensions.end(), *extension) != kSkippedExtensions.end();
}

std::string join(std::string_view folder, std::string_view name) {
  std::string path;
  path.reserve(folder.size() + 1 + name.size());
  path.append(folder);
  if (!path.empty() && path.back() != '/') path += '/';
  path.append(name);
  return path;
}

struct Entry {
  std::string name;
  unsigned char type;  // d_type
};

struct Folder {
  std::string path;            // as yielded: the root as given joined with the path below it
  std::string absolute_path;   // for the ignore rules
  bool below_skipped = false;  // a folder on the way down from the root has a skipped name
  std::vector<Entry> entries;
  std::size_t next = 0;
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
    for (const auto& text : ignores_.push_ancestors(absolute)) log_error(text);
    enter(root, absolute.string(), false);
    while (!folders_.empty()) step();
  }

 private:
  WalkStats& stats() { return result_.stats; }

  void log_error(std::string_view text) { logging::warn(kTarget, "Error walking file: {}", text); }
  void walk_error(std::string_view path, int error) { log_error(std::string(path) + ": " + std::strerror(error)); }

  // Lists a folder (already counted) and makes it the current one; an unreadable folder is logged.
  void enter(std::string path, std::string absolute_path, bool below_skipped) {
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return walk_error(path, errno);
    Folder folder{std::move(path), std::move(absolute_path), below_skipped, {}, 0};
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
    for (const auto& text : ignores_.push(folder.absolute_path, present)) log_error(text);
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
    std::string path = join(folder.path, entry.name);
    unsigned char type = entry.type;
    if (type == DT_UNKNOWN) {
      struct stat status {};
      if (::lstat(path.c_str(), &status) != 0) return walk_error(path, errno);
      type = S_ISDIR(status.st_mode) ? DT_DIR : S_ISREG(status.st_mode) ? DT_REG : DT_LNK;
    }
    std::string absolute_path = join(folder.absolute_path, entry.name);
    if (ignores_.match(absolute_path, type == DT_DIR) == IgnoreMatch::Ignore) return;
    ++stats().total_files;
    if (type == DT_DIR) {
      const bool below_skipped = folder.below_skipped || is_skipped_directory_name(entry.name);
      return enter(std::move(path), std::move(absolute_path), below_skipped);  // `folder` is invalid now
    }
    if (type == DT_REG) visit_file(path, entry.name, folder.below_skipped);
  }

  // The tests of one regular file, in order: name, content, language.
  void visit_file(const std::string& path, std::string_view name, bool below_skipped) {
    bool skip = below_skipped || is_skipped_file_name(name);
    const Language language = language_from_path(fs::path(name));
    if (!skip) {
      // An Unknown file is dropped silently; the content test only decides whether a
      // skipping record is written, so it is made only when such records are wanted.
      if (language == Language::Unknown && !log_skips_) {
        ++stats().skipped_files;
        return;
      }
      skip = is_binary_file(path);
    }
    if (skip) {
      ++stats().skipped_files;
      logging::debug(kTarget, "Skipping file: {}", path);
      return;
    }
    if (language == Language::Unknown) {
      ++stats().skipped_files;
      return;
    }
    struct stat status {};
    const std::uint64_t size = ::lstat(path.c_str(), &status) == 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
    ++stats().indexable_files;
    stats().total_size += size;
    ++stats().files_by_language[language];
    result_.files.push_back({fs::path(path), size, language});
  }

  const FileWalker& settings_;
  WalkResult& result_;
  IgnoreStack ignores_;
  bool log_skips_;
  std::vector<Folder> folders_;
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
  Walk(*this, result).run();
  log_summary(result.stats);
  return result;
}

}  // namespace vexdig
