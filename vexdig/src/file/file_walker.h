// Finds the files of a project worth indexing.
//
// Walks the tree under `root` depth-first (each folder's entries in the order the file
// system lists them), never following symbolic links, and drops:
//   - hidden entries (names starting with ".") unless `include_hidden`, so the store folder
//     ".vexdig.db" and ".git" are never entered;
//   - entries ignored by the rules of IgnoreStack (".vexdigignore", ".lumsiftignore",
//     ".ignore", and with `respect_gitignore` the git rules), including those of the folders
//     above the root;
//   - files with a path component below the root named like a build, dependency or tool
//     folder (kSkippedDirectories), files with an extension of kSkippedExtensions or a name
//     ending in ".min.js" / ".bundle.js", files whose first bytes look binary, and files
//     whose Language is Unknown.
// What it did is reported only through log records under the target "vexdig::file"; the
// walk itself never fails (unreadable entries are logged at warn level and passed over).
//
//   auto [files, stats] = FileWalker{.root = "."}.walk();
//   for (const DiscoveredFile& file : files) chunk(file.path, file.language);
//
// Once the root's listing hands on work, folders are listed and the content tests made on
// up to 7 more threads beside the calling one, all joined before `walk` returns. Log records
// and the returned list keep the order of the depth-first walk either way.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include "file/language.h"

namespace vexdig {

// Names of folders whose files are never indexed (exact, case-sensitive component match).
inline constexpr std::array<std::string_view, 23> kSkippedDirectories = {
    "out",     ".hg",     ".m2",      ".vs",         "dist",        ".git",         ".svn",          ".tox",
    "venv",    "build",   ".venv",    ".idea",       "target",      "vendor",       ".cache",        ".bundle",
    ".gradle", ".vscode", "coverage", "__pycache__", ".nyc_output", "node_modules", ".pytest_cache",
};

// Lower-case extensions of files that are never indexed; the entries holding a dot are
// compared with the end of the lower-cased file name, after a dot.
inline constexpr std::array<std::string_view, 52> kSkippedExtensions = {
    "a",   "o",   "so",   "dll", "dylib", "lib",  "exe", "bin",  "class", "pyc",  "jar",  "war",    "wasm",
    "gz",  "xz",  "7z",   "bz2", "zip",   "tar",  "rar", "tgz",  "png",   "jpg",  "jpeg", "gif",    "bmp",
    "ico", "svg", "webp", "mp3", "wav",   "ogg",  "aac", "wma",  "flac",  "mp4",  "avi",  "mov",    "wmv",
    "flv", "mkv", "webm", "pdf", "doc",   "docx", "xls", "xlsx", "ppt",   "pptx", "lock", "min.js", "bundle.js",
};

struct DiscoveredFile {
  std::filesystem::path path;             // the root as given joined with the path below it
  std::uint64_t size = 0;                 // bytes; 0 when the file's status could not be read
  Language language = Language::Unknown;  // never Unknown
};

struct WalkStats {
  std::uint64_t total_files = 0;                        // entries walked: files, folders (the root too), links, others
  std::uint64_t indexable_files = 0;                    // files returned
  std::uint64_t skipped_files = 0;                      // regular files dropped by name, extension, content or language
  std::uint64_t total_size = 0;                         // bytes of the returned files
  std::map<Language, std::uint64_t> files_by_language;  // only languages that occur
};

struct WalkResult {
  std::vector<DiscoveredFile> files;
  WalkStats stats;
};

struct FileWalker {
  std::filesystem::path root;     // walked as given (relative or absolute)
  bool respect_gitignore = true;  // apply ".gitignore", "info/exclude" and the global excludes
  bool include_hidden = false;    // walk hidden entries too

  [[nodiscard]] WalkResult walk() const;
  // Whether `walk` would list the file at `path` (the root as given joined with the path
  // below it) as the tree is now: the same tests on the one path, with the ignore files of
  // the folders on its way read afresh. False for a path outside the root, a folder, a
  // symbolic link or a path that does not exist.
  [[nodiscard]] bool lists(const std::filesystem::path& path) const;
};

// True when a file at `relative_path` below the walk's root ("src/app.min.js") is dropped by
// its name alone: a component (the file name included) in kSkippedDirectories, a skipped
// extension, or a ".min.js" / ".bundle.js" ending. The root's own components do not count.
[[nodiscard]] bool is_skipped_by_name(std::string_view relative_path);

}  // namespace vexdig
