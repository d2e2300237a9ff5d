// Writes one file atomically through MmapDirectory: atomic_write_tool FOLDER NAME CONTENT.
// The directory tests trace its system calls.
#include <cstdio>
#include <string_view>

#include "kerrix/directory/mmap_directory.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: atomic_write_tool FOLDER NAME CONTENT\n");
    return 2;
  }
  try {
    const std::string_view content(argv[3]);
    kerrix::MmapDirectory::open(argv[1]).atomic_write(
        argv[2], {reinterpret_cast<const uint8_t*>(content.data()), content.size()});
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
