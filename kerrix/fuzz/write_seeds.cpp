// Writes every query text of the query parser's resolution tables into a folder, one file
// each: the query parser fuzzer's seeds. Usage: write_seeds FOLDER
#include <cstdio>
#include <fstream>
#include <span>
#include <string>

#include "resolve_cases.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  using kerrix::testing::ResolveCase;
  const std::span<const ResolveCase> tables[] = {kerrix::testing::kStoreCases, kerrix::testing::kErrorOrderCases,
                                                 kerrix::testing::kAllTypesCases};
  int n = 0;
  for (const auto& table : tables) {
    for (const ResolveCase& c : table) {
      std::ofstream out(std::string(argv[1]) + "/case-" + std::to_string(n++), std::ios::binary);
      out.write(c.text.data(), static_cast<std::streamsize>(c.text.size()));
      if (!out) {
        std::fprintf(stderr, "cannot write into %s\n", argv[1]);
        return 1;
      }
    }
  }
  return 0;
}
