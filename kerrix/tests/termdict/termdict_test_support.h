// Sections, term sequences and error checks for the term dictionary tests.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kerrix/termdict/term_dictionary.h"
#include "kerrix/termdict/term_dictionary_builder.h"
#include "kerrix/termdict/term_info.h"
#include "kerrix_common/byte_writer.h"
#include "kerrix_common/file_slice.h"
#include "kerrix_common/io_error.h"

namespace kerrix::testing {

using Terms = std::vector<std::pair<std::string, TermInfo>>;

inline std::vector<uint8_t> build_section(const Terms& terms) {
  kerrix_common::VecWriter out;
  TermDictionaryBuilder builder(out);
  for (const auto& [key, info] : terms) {
    builder.insert_key(key);
    builder.insert_value(info);
  }
  std::move(builder).finish();
  return std::move(out).take();
}

inline TermDictionary open_section(const std::vector<uint8_t>& section) {
  return TermDictionary::open(kerrix_common::FileSlice::from_bytes(section));
}

// Keys as an index holds them: identifier-like words with shared prefixes, some with bytes
// that are not text, and sometimes the empty key; sorted and distinct.
inline std::vector<std::string> random_keys(std::mt19937_64& rng, size_t n) {
  static const std::vector<std::string> stems{"", "get_", "set_", "kerrix", "term_info_", std::string("\xFF\x00", 2)};
  std::set<std::string> keys;
  while (keys.size() < n) {
    std::string key = stems[rng() % stems.size()];
    const size_t len = rng() % 12;
    const bool binary = rng() % 8 == 0;
    for (size_t i = 0; i < len; ++i) key.push_back(static_cast<char>(binary ? rng() % 256 : 'a' + rng() % 26));
    keys.insert(std::move(key));
  }
  return {keys.begin(), keys.end()};
}

// TermInfos as a postings serializer writes them: each range starting where the previous
// one ended, from a random base; lengths mostly small with some empty and some large,
// document frequencies mostly small with some near the u32 limit.
inline std::vector<TermInfo> random_term_infos(std::mt19937_64& rng, size_t n, bool with_positions) {
  auto length = [&rng] {
    switch (rng() % 10) {
      case 0: return uint64_t{0};
      case 1: return rng() % (uint64_t{1} << 31);
      default: return rng() % 300;
    }
  };
  std::vector<TermInfo> infos;
  uint64_t postings = rng() % 1'000'000;
  uint64_t positions = with_positions ? rng() % 1'000'000 : 0;
  for (size_t i = 0; i < n; ++i) {
    TermInfo info;
    info.doc_freq = static_cast<uint32_t>(rng() % 20 == 0 ? rng() : 1 + rng() % 50);
    info.postings_range = {postings, postings + length()};
    postings = info.postings_range.end;
    if (with_positions) {
      info.positions_range = {positions, positions + length()};
      positions = info.positions_range.end;
    }
    infos.push_back(info);
  }
  return infos;
}

inline Terms random_terms(std::mt19937_64& rng, size_t n, bool with_positions) {
  const std::vector<std::string> keys = random_keys(rng, n);
  const std::vector<TermInfo> infos = random_term_infos(rng, n, with_positions);
  Terms terms;
  for (size_t i = 0; i < n; ++i) terms.emplace_back(keys[i], infos[i]);
  return terms;
}

// The IoError `body` throws; a failure of the test when it throws none.
template <typename Body>
std::optional<kerrix_common::IoError> io_error_of(Body&& body) {
  try {
    std::forward<Body>(body)();
  } catch (const kerrix_common::IoError& error) {
    return error;
  }
  ADD_FAILURE() << "expected an IoError";
  return std::nullopt;
}

}  // namespace kerrix::testing
