/*
 * Walks source trees, collects the distinct identifiers and joined pairs of identifiers in their
 * files, and draws a repeatable sample from them. The walk hands each accepted file's text to a
 * callback, which here scans it into two sets shared by the whole walk. Sampling starts only after
 * the last file, so a small count shortens the result but not the walk or the memory it needs.
 */
#include "code_identifiers.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string_view>
#include <unordered_set>

namespace bench {
namespace {

// Matched exactly, case included. The empty entry admits names without an extension, such as the
// standard C++ header vector.
constexpr std::string_view kExtensions[] = {"",   ".h",  ".hh",  ".hpp", ".hxx", ".tcc", ".inc", ".inl", ".ipp", ".def",
                                            ".c", ".cc", ".cpp", ".py",  ".pl",  ".pm",  ".js",  ".ts",  ".pas", ".pp"};

bool is_identifier_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool is_identifier_char(char c) {
  return is_identifier_start(c) || (c >= '0' && c <= '9');
}

// Appends the identifiers of `text` to `identifiers`, and every two identifiers joined by
// "::", "." or "->" to `qualified`.
void scan(std::string_view text, std::unordered_set<std::string>& identifiers,
          std::unordered_set<std::string>& qualified) {
  size_t previous_start = 0;
  size_t previous_end = std::string_view::npos;  // none yet
  size_t i = 0;
  while (i < text.size()) {
    // The look back at the previous character keeps the tail of a number from counting as a name:
    // 0x1F yields nothing, since x follows a digit.
    if (!is_identifier_start(text[i]) || (i > 0 && is_identifier_char(text[i - 1]))) {
      ++i;
      continue;
    }
    const size_t start = i;
    while (i < text.size() && is_identifier_char(text[i])) ++i;
    identifiers.emplace(text.substr(start, i - start));
    if (previous_end != std::string_view::npos) {
      const std::string_view between = text.substr(previous_end, start - previous_end);
      // Only neighbours pair up, with no space allowed around the joiner: a::b.c yields a::b and
      // b.c, never a::b.c.
      if (between == "::" || between == "." || between == "->") {
        qualified.emplace(text.substr(previous_start, i - previous_start));
      }
    }
    previous_start = start;
    previous_end = i;
  }
}

// Set elements are const, so each node is extracted to move its string out instead of copying it.
std::vector<std::string> sorted(std::unordered_set<std::string> keys) {
  std::vector<std::string> out;
  out.reserve(keys.size());
  while (!keys.empty()) out.push_back(std::move(keys.extract(keys.begin()).value()));
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

void for_each_code_file(const char* trees_variable,
                        const std::function<bool(const std::filesystem::path&, const std::string&)>& visit) {
  const char* trees = std::getenv(trees_variable);
  const std::string list = trees != nullptr ? trees
                                            : "/usr/include:/usr/lib/python3:/usr/lib/python3.11:/usr/share/perl:"
                                              "/usr/lib/node_modules:/usr/share/fpcsrc";
  size_t from = 0;
  while (from <= list.size()) {
    const size_t to = std::min(list.find(':', from), list.size());
    std::error_code error;
    // A tree that cannot be opened gives the end iterator, so the loop body is skipped and the
    // next tree follows.
    for (auto it = std::filesystem::recursive_directory_iterator(list.substr(from, to - from), error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      if (error || !it->is_regular_file(error)) continue;
      const std::string extension = it->path().extension().string();
      if (std::find(std::begin(kExtensions), std::end(kExtensions), extension) == std::end(kExtensions)) continue;
      const uintmax_t size = it->file_size(error);
      if (error) continue;
      // The zero fill matters: after a failed or short read the leftover zeros make the check
      // below drop the file.
      std::string text(size, '\0');
      std::ifstream(it->path(), std::ios::binary).read(text.data(), static_cast<std::streamsize>(size));
      if (text.find('\0') != std::string::npos) continue;  // not text
      // Ends the whole walk, including the trees still to come.
      if (!visit(it->path(), text)) return;
    }
    from = to + 1;
  }
}

std::vector<std::string> code_identifiers(size_t count, const char* trees_variable) {
  std::unordered_set<std::string> identifiers;
  std::unordered_set<std::string> qualified;
  for_each_code_file(trees_variable, [&](const std::filesystem::path& /*path*/, const std::string& text) {
    scan(text, identifiers, qualified);
    return true;
  });
  // Identifiers first, then qualified names (the two never share a key), each in a fixed
  // random order: sorted before the shuffle, so that the sample does not depend on hash order.
  std::mt19937_64 random(42);
  std::unordered_set<std::string> chosen;
  for (std::unordered_set<std::string>* keys : {&identifiers, &qualified}) {
    std::vector<std::string> part = sorted(std::move(*keys));
    std::shuffle(part.begin(), part.end(), random);
    // With count 10, 7 identifiers and 5 qualified names, all 7 go in and then 3 of the 5.
    for (size_t i = 0; chosen.size() < count && i < part.size(); ++i) chosen.insert(std::move(part[i]));
  }
  return sorted(std::move(chosen));
}

}  // namespace bench
