#include "byte_level.h"

#include <array>

#include "unicode.h"

namespace corvane::tokenization {
namespace {

// Printable Latin-1 bytes stand for themselves; the others take the code points from 256 on.
const std::array<std::string, 256>& alphabet() {
  static const std::array<std::string, 256> table = [] {
    std::array<std::string, 256> t;
    char32_t next = 256;
    for (int b = 0; b < 256; ++b) {
      bool printable = (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || (b >= 174 && b <= 255);
      append_utf8(t[static_cast<std::size_t>(b)], printable ? static_cast<char32_t>(b) : next++);
    }
    return t;
  }();
  return table;
}

}  // namespace

std::string to_byte_level(std::string_view text) {
  const auto& table = alphabet();
  std::string out(text.size() * 2, '\0');  // every character takes one or two bytes
  std::size_t size = 0;
  for (char c : text) {
    const std::string& spelled = table[static_cast<unsigned char>(c)];
    out[size++] = spelled[0];
    if (spelled.size() > 1) out[size++] = spelled[1];
  }
  out.resize(size);
  return out;
}

}  // namespace corvane::tokenization
