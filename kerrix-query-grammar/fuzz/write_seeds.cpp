// Writes every query text of the grammar test table into a folder, one file each: the
// fuzzer's seeds. Usage: write_seeds FOLDER
#include <string_view>
#include <vector>

#include "../tests/grammar_cases.h"
#include "seed_files.h"

int main(int argc, char** argv) {
  std::vector<std::string_view> texts;
  for (const auto& c : kerrix_query_grammar::testing::kGrammarCases) texts.push_back(c.text);
  return kerrix_query_grammar::testing::write_seed_files(argc, argv, texts);
}
