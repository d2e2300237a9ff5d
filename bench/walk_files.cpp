// Walks a project tree as `vexdig index` does and prints what it found, for timing the
// walker against other tools (bench/walk_vs_rg.sh) and for comparing two builds of it.
//
//   walk_files ROOT [--list | --records]
//
// --list prints the paths found; --records prints each path with its size and language,
// then the statistics, and writes the walk's log records at debug level to stdout (compare
// two runs after dropping the records' time stamps: `sed -E 's/^[0-9-]+T[^ ]+ //'`).
#include <cstdio>
#include <cstring>

#include "file/file_walker.h"
#include "logging/log.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: walk_files ROOT [--list | --records]\n");
    return 2;
  }
  const bool list = argc > 2 && std::strcmp(argv[2], "--list") == 0;
  const bool records = argc > 2 && std::strcmp(argv[2], "--records") == 0;
  if (records) logging::install({.filter = *logging::Filter::parse("debug"), .ansi_colors = false});
  const auto result = vexdig::FileWalker{.root = argv[1]}.walk();
  if (list || records) {
    for (const auto& file : result.files) {
      if (records) {
        std::printf("%s %llu %s\n", file.path.c_str(), static_cast<unsigned long long>(file.size),
                    std::string(vexdig::language_name(file.language)).c_str());
      } else {
        std::printf("%s\n", file.path.c_str());
      }
    }
  }
  if (records) {
    const auto& stats = result.stats;
    std::printf(
        "total %llu indexable %llu skipped %llu size %llu\n", static_cast<unsigned long long>(stats.total_files),
        static_cast<unsigned long long>(stats.indexable_files), static_cast<unsigned long long>(stats.skipped_files),
        static_cast<unsigned long long>(stats.total_size));
    for (const auto& [language, count] : stats.files_by_language) {
      std::printf("%s %llu\n", std::string(vexdig::language_name(language)).c_str(),
                  static_cast<unsigned long long>(count));
    }
  }
  std::fprintf(stderr, "walked %llu entries, %llu indexable files\n",
               static_cast<unsigned long long>(result.stats.total_files),
               static_cast<unsigned long long>(result.stats.indexable_files));
  return 0;
}
