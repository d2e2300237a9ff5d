// The main of a seed writer: query texts into the folder named on the command line, one
// file each ("case-<n>"). Shared by the grammar's and the query parser's seed writers.
#pragma once

#include <cstdio>
#include <fstream>
#include <span>
#include <string>
#include <string_view>

namespace kerrix_query_grammar::testing {

// 0 when every text was written, 1 when a file could not be, 2 for a wrong command line.
inline int write_seed_files(int argc, char** argv, std::span<const std::string_view> texts) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  int n = 0;
  for (std::string_view text : texts) {
    std::ofstream out(std::string(argv[1]) + "/case-" + std::to_string(n++), std::ios::binary);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out) {
      std::fprintf(stderr, "cannot write into %s\n", argv[1]);
      return 1;
    }
  }
  return 0;
}

}  // namespace kerrix_query_grammar::testing
