// Writes every query text of the grammar test table into a folder, one file each: the
// fuzzer's seeds. Usage: write_seeds FOLDER
#include <cstdio>
#include <fstream>
#include <string>

#include "../tests/grammar_cases.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  int n = 0;
  for (const auto& c : kerrix_query_grammar::testing::kGrammarCases) {
    std::ofstream out(std::string(argv[1]) + "/case-" + std::to_string(n++), std::ios::binary);
    out.write(c.text.data(), static_cast<std::streamsize>(c.text.size()));
    if (!out) {
      std::fprintf(stderr, "cannot write into %s\n", argv[1]);
      return 1;
    }
  }
  return 0;
}
