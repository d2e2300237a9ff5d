// A corpus of keys taken from real code, for the engine's dictionary benchmarks: a fixed
// random sample of the distinct identifiers in the source files (C, C++, Python, Perl,
// JavaScript, Pascal) of the trees named by an environment variable (colon-separated;
// default /usr/include, /usr/lib/python3, /usr/lib/python3.11, /usr/share/perl,
// /usr/lib/node_modules and /usr/share/fpcsrc), topped up with their qualified names
// (`a::b`, `a.b`, `a->b`) when the identifiers are fewer; sorted, without duplicates.
//
//   std::vector<std::string> keys = code_identifiers(1'000'000, "KERRIX_TERMDICT_BENCH_TREES");
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace bench {

// Calls `visit` with the path and text of every source file of the trees, in walk order,
// until it returns false.
void for_each_code_file(const char* trees_variable,
                        const std::function<bool(const std::filesystem::path&, const std::string&)>& visit);

// At most `count` keys (fewer when the trees hold fewer); the same on every run over the
// same trees.
[[nodiscard]] std::vector<std::string> code_identifiers(size_t count, const char* trees_variable);

}  // namespace bench
