/*
 * Turns a base64 character map into a normalizer that rewrites text through a trie.
 * make_precompiled decodes the map and hands the bytes to PrecompiledMap, whose constructor splits
 * them into trie units and replacement texts. apply then walks the input and asks longest_prefix
 * for a match wherever it stands. Without a map, the normalizer leaves its text as it is.
 */
#include "precompiled.h"

#include <array>
#include <cstring>
#include <nlohmann/json.hpp>

#include "corvane/error.h"
#include "unicode.h"

namespace corvane::tokenization {
namespace {

// Fields of a double-array unit.
bool has_leaf(uint32_t unit) {
  return ((unit >> 8) & 1u) != 0;
}
uint32_t value(uint32_t unit) {
  return unit & ((1u << 31) - 1);
}
// Bit 31 stays in the result, so a unit with that bit set can never equal an input byte and ends
// the walk in longest_prefix.
uint32_t label(uint32_t unit) {
  return unit & ((1u << 31) | 0xFFu);
}
// Bit 9 selects a coarser scale: when it is set the shift is 512 >> 6 = 8, so a stored 3 means 768
// instead of 3.
uint32_t offset(uint32_t unit) {
  return (unit >> 10) << ((unit & (1u << 9)) >> 6);
}

[[noreturn]] void fail_blob() {
  throw Error("Precompiled: the character map is malformed", ErrorKind::InvalidData);
}

}  // namespace

std::string decode_base64(std::string_view text) {
  static const std::array<int8_t, 256> table = [] {
    std::array<int8_t, 256> t{};
    t.fill(-1);
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
    return t;
  }();
  std::string out;
  out.reserve(text.size() * 3 / 4);
  uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=' || c == '\n' || c == '\r') continue;
    int8_t v = table[static_cast<unsigned char>(c)];
    if (v < 0) throw Error("Precompiled: the character map is not valid base64", ErrorKind::InvalidData);
    // Six bits come in per character and a byte leaves once eight are there. "QUI=" gives "AB" and
    // leaves two bits over, which are dropped.
    buffer = (buffer << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFFu));
    }
  }
  return out;
}

PrecompiledMap::PrecompiledMap(std::string_view blob) {
  // Comes first so that blob.size() - 4 below cannot wrap.
  if (blob.size() < 4) fail_blob();
  uint32_t trie_size = 0;
  for (int i = 3; i >= 0; --i) trie_size = (trie_size << 8) | static_cast<unsigned char>(blob[static_cast<size_t>(i)]);
  // At least one unit must exist, because longest_prefix reads units_[0] unconditionally.
  if (trie_size % 4 != 0 || trie_size == 0 || trie_size > blob.size() - 4) fail_blob();
  units_.resize(trie_size / 4);
  for (std::size_t i = 0; i < units_.size(); ++i) {
    uint32_t unit = 0;
    for (int b = 3; b >= 0; --b)
      unit = (unit << 8) | static_cast<unsigned char>(blob[4 + i * 4 + static_cast<size_t>(b)]);
    units_[i] = unit;
  }
  replacements_ = std::string(blob.substr(4 + trie_size));
}

// The returned view points into replacements_, so it must not outlive the map.
std::optional<PrecompiledMap::Match> PrecompiledMap::longest_prefix(std::string_view text) const {
  std::optional<Match> best;
  std::size_t node = offset(units_[0]);
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == 0) break;
    // The child for byte c sits at the node's base XOR c; the label check then tells whether that
    // slot really belongs to c.
    node ^= c;
    if (node >= units_.size()) break;
    uint32_t unit = units_[node];
    if (label(unit) != c) break;
    node ^= offset(unit);
    if (node >= units_.size()) break;
    // A key ends here, and the unit at the new base holds its value. The walk goes on, so a longer
    // key overwrites best.
    if (has_leaf(unit)) {
      uint32_t at = value(units_[node]);
      if (at >= replacements_.size()) fail_blob();
      std::size_t end = replacements_.find('\0', at);
      if (end == std::string::npos) end = replacements_.size();
      best = Match{i + 1, std::string_view(replacements_).substr(at, end - at)};
    }
  }
  return best;
}

std::string PrecompiledMap::apply(std::string_view text) const {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    if (auto match = longest_prefix(text.substr(pos))) {
      // The replacement is not scanned again. A match covers at least one byte, so the loop
      // advances even when the replacement is empty.
      out.append(match->replacement);
      pos += match->length;
      continue;
    }
    std::size_t next = pos;
    next_code_point(text, next);
    out.append(text.substr(pos, next - pos));
    pos = next;
  }
  return out;
}

namespace {

class Precompiled final : public Normalizer {
 public:
  explicit Precompiled(std::optional<PrecompiledMap> map) : map_(std::move(map)) {}
  void normalize(std::string& text) const override {
    if (map_) text = map_->apply(text);
  }

 private:
  std::optional<PrecompiledMap> map_;
};

}  // namespace

std::unique_ptr<Normalizer> make_precompiled(const nlohmann::json& spec) {
  auto it = spec.find("precompiled_charsmap");
  if (it == spec.end() || it->is_null()) return std::make_unique<Precompiled>(std::nullopt);
  if (!it->is_string()) {
    throw Error("Precompiled: field \"precompiled_charsmap\" must be a string", ErrorKind::InvalidData);
  }
  const std::string blob = decode_base64(it->get<std::string>());
  if (blob.empty()) return std::make_unique<Precompiled>(std::nullopt);
  return std::make_unique<Precompiled>(PrecompiledMap(blob));
}

}  // namespace corvane::tokenization
