/*
 * Turns a fuzzy term query into an AutomatonWeight whose Levenshtein automaton selects the
 * matching terms. weight checks the distance first, then the type and bytes of the term, and
 * throws invalid_argument before a DFA is built from bad input. For JSON terms it also passes on
 * the path, so that only terms under it are walked.
 */
#include "kerrix/query/fuzzy_term_query.h"

#include <fmt/format.h>

#include "kerrix/query/automaton_weight.h"
#include "kerrix/query/levenshtein_automaton.h"
#include "kerrix_common/utf8.h"

namespace kerrix {

namespace {
constexpr uint8_t kDistanceLimit = 3;
}  // namespace

std::string FuzzyTermQuery::debug_format() const {
  return fmt::format("FuzzyTermQuery {{ term: {}, distance: {}, transposition_cost_one: {}, prefix: {} }}",
                     term_.debug_string(), distance_, transposition_cost_one_, prefix_);
}

std::unique_ptr<Weight> FuzzyTermQuery::weight(EnableScoring /*scoring*/) const {
  // Distances up to 2 pass; the test comes before the distance is used to look up a builder.
  if (distance_ >= kDistanceLimit) {
    throw KerrixError::invalid_argument(fmt::format(
        "Levenshtein distance of {} is not allowed. Choose a value less than {}", distance_, kDistanceLimit));
  }
  const LevenshteinAutomatonBuilder& builder = levenshtein_builder(distance_, transposition_cost_one_);
  const std::string_view value = term_.value_bytes();
  std::optional<std::string> json_path;
  switch (term_.value_type()) {
    case Type::Str:
      if (!kerrix_common::is_valid_utf8(value)) {
        throw KerrixError::invalid_argument("The fuzzy term query requires a string term.");
      }
      break;
    case Type::Json: {
      // A JSON value is read as path, zero byte, type code, then text. Without a zero byte no path
      // is set, and the term walk is not bounded.
      const size_t terminator = value.find('\0');
      if (terminator != std::string_view::npos) {
        const std::optional<Type> nested =
            terminator + 1 < value.size() ? type_from_code(static_cast<uint8_t>(value[terminator + 1])) : std::nullopt;
        if (nested != Type::Str) {
          // A known type is reported by name, an unknown code in hex, such as 0x07, and a value
          // that ends at the zero byte as None.
          const std::string found = nested ? std::string(type_name(*nested))
                                    : terminator + 1 < value.size()
                                        ? fmt::format("{:#04x}", static_cast<uint8_t>(value[terminator + 1]))
                                        : "None";
          throw KerrixError::invalid_argument(
              "The fuzzy term query requires a string path type for a json term. Found " + found);
        }
        // The zero byte stays in the prefix, so path "a" does not take in terms under "ab".
        json_path = std::string(value.substr(0, terminator + 1));
      }
      if (!kerrix_common::is_valid_utf8(value)) {
        throw KerrixError::invalid_argument("Failed to convert json term value bytes to utf8 string.");
      }
      break;
    }
    default: throw KerrixError::invalid_argument("The fuzzy term query requires a string term.");
  }
  LevenshteinDfa dfa = prefix_ ? builder.build_prefix_dfa(value) : builder.build_dfa(value);
  return std::make_unique<AutomatonWeight>(std::make_shared<LevenshteinAutomaton>(std::move(dfa)), term_.field(),
                                           std::move(json_path));
}

}  // namespace kerrix
