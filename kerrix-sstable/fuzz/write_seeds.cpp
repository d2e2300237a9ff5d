// Writes the sample tables of the corruption tests into a folder, one file each: the
// fuzzer's seeds. Usage: write_seeds FOLDER
#include <cstdio>
#include <fstream>
#include <string>

#include "../tests/table_fixtures.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  for (const auto& table : kerrix_sstable::testing::sample_tables()) {
    std::ofstream out(std::string(argv[1]) + "/" + table.name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(table.bytes.data()), static_cast<std::streamsize>(table.bytes.size()));
    if (!out) {
      std::fprintf(stderr, "cannot write into %s\n", argv[1]);
      return 1;
    }
  }
  return 0;
}
