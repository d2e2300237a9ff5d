// Walks a project tree as `vexdig index` does and prints what it found, for timing the
// walker against other tools (bench/walk_vs_rg.sh).
//
//   walk_files ROOT [--list]
#include <cstdio>
#include <cstring>

#include "file/file_walker.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: walk_files ROOT [--list]\n");
    return 2;
  }
  const auto result = vexdig::FileWalker{.root = argv[1]}.walk();
  if (argc > 2 && std::strcmp(argv[2], "--list") == 0) {
    for (const auto& file : result.files) std::printf("%s\n", file.path.c_str());
  }
  std::fprintf(stderr, "walked %llu entries, %llu indexable files\n",
               static_cast<unsigned long long>(result.stats.total_files),
               static_cast<unsigned long long>(result.stats.indexable_files));
  return 0;
}
