// Writes every query text of the query parser's resolution tables into a folder, one file
// each: the query parser fuzzer's seeds. Usage: write_seeds FOLDER
#include <span>
#include <string_view>
#include <vector>

#include "resolve_cases.h"
#include "seed_files.h"

int main(int argc, char** argv) {
  using kerrix::testing::ResolveCase;
  const std::span<const ResolveCase> tables[] = {kerrix::testing::kStoreCases, kerrix::testing::kErrorOrderCases,
                                                 kerrix::testing::kAllTypesCases};
  std::vector<std::string_view> texts;
  for (const auto& table : tables) {
    for (const ResolveCase& c : table) texts.push_back(c.text);
  }
  return kerrix_query_grammar::testing::write_seed_files(argc, argv, texts);
}
