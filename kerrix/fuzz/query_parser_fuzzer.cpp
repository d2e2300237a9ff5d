// libFuzzer target: any bytes as query text for the store parser, the all-types parser and
// an all-types parser with conjunction, boosts and fuzzy settings. Every query returned is
// weighted with scoring over a small index of its schema and counted. Beyond crashes and
// sanitizer reports it checks that a refused text has a message; a KerrixError of a weight
// (such as a term set on a field that is only fast) is an answer, not a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>

#include "parser_index.h"

namespace {

using namespace kerrix;

void require(bool condition) {
  if (!condition) std::abort();
}

struct Target {
  std::filesystem::path folder;
  testing::CommittedTestIndex index;
  Searcher searcher;
  std::vector<QueryParser> parsers;

  Target(std::filesystem::path path, Schema schema, const std::vector<OwnedDocument>& documents)
      : folder(std::move(path)), index(folder, std::move(schema), documents), searcher(index.searcher()) {}
};

std::filesystem::path fresh_folder(const char* name) {
  std::filesystem::path folder = std::filesystem::temp_directory_path() / "kerrix-query-parser-fuzz" / name;
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

std::vector<std::unique_ptr<Target>> make_targets() {
  std::vector<std::unique_ptr<Target>> targets;
  targets.push_back(
      std::make_unique<Target>(fresh_folder("store"), testing::store_schema(), testing::store_documents(8)));
  targets.back()->parsers.push_back(testing::store_parser());
  targets.push_back(std::make_unique<Target>(fresh_folder("all-types"), testing::all_types_schema(),
                                             testing::all_types_documents(8)));
  targets.back()->parsers.push_back(testing::all_types_parser());
  QueryParser tuned = testing::all_types_parser();
  tuned.set_conjunction_by_default();
  tuned.set_field_boost(Field{testing::kBody}, 0.5f);
  tuned.set_field_fuzzy(Field{testing::kBody}, {.distance = 1, .transposition_cost_one = true, .prefix = true});
  targets.back()->parsers.push_back(std::move(tuned));
  return targets;
}

// Built before the first input, outside the per-input timeout: committing the indexes takes
// seconds under the sanitizers on a busy machine.
const std::vector<std::unique_ptr<Target>>* targets = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static const std::vector<std::unique_ptr<Target>> built = make_targets();
  targets = &built;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto& target : *targets) {
    for (const QueryParser& parser : target->parsers) {
      auto parsed = parser.parse_query(text);
      if (!parsed.ok()) {
        require(!parsed.error().message().empty());
        continue;
      }
      try {
        (void)parsed.value()->count(target->searcher);
        (void)parsed.value()->weight(EnableScoring::enabled_from_searcher(target->searcher));
      } catch (const KerrixError&) {
      }
    }
  }
  return 0;
}
