/*
 * Builds chunk records and the texts they hold: hashes content, cuts text into line views and
 * joins them again, and turns paths into their stored or shown form. Chunk::create trims `content`
 * but hashes the untrimmed text, so two texts that differ only in outer white space share their
 * content and not their hash.
 */
#include "chunker/chunk.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>

#include "chunker/text.h"
#include "common/error.h"
#include "file/utf8.h"

namespace vexdig::chunker {

std::string_view chunk_kind_name(ChunkKind kind) {
  // Indexed by the numeric value of the kind, so the order must follow ChunkKind: TypeAlias is 9
  // and stands at index 9. A value past the end gives "Other".
  static constexpr std::array<std::string_view, 21> kNames = {
      "Function",  "Class",   "Method",    "Struct",     "Enum",   "Trait",   "Interface",
      "Impl",      "Mod",     "TypeAlias", "Const",      "Static", "Block",   "Anchor",
      "Paragraph", "Section", "Page",      "ImageBlock", "Title",  "Heading", "Other"};
  const auto index = static_cast<std::size_t>(kind);
  return index < kNames.size() ? kNames[index] : kNames.back();
}

Chunk Chunk::create(const std::filesystem::path& path, std::string_view text, std::uint64_t start_line,
                    std::uint64_t end_line, ChunkKind kind, std::optional<std::string> label) {
  Chunk chunk;
  chunk.content = std::string(trim_white_space(text));
  chunk.hash = content_hash(text);
  chunk.path = path_text(path);
  if (label) chunk.context.push_back(std::move(*label));
  chunk.start_line = start_line;
  chunk.end_line = end_line;
  chunk.kind = kind;
  return chunk;
}

std::string content_hash(std::string_view text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  if (EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1 || size != 32) {
    // Only an OpenSSL built without SHA-256 gets here.
    throw Error("SHA-256 is not available in this OpenSSL");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex(2 * size, '0');
  for (unsigned int i = 0; i < size; ++i) {
    hex[2 * i] = kHex[digest[i] >> 4];
    hex[2 * i + 1] = kHex[digest[i] & 0x0F];
  }
  return hex;
}

std::vector<std::string_view> collect_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find('\n', begin);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(begin, end - begin);
    // A "\r" at the very end of the text, with no "\n" after it, stays part of the line.
    if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // After an unterminated last line this is text.size() + 1, after a final "\n" it is
    // text.size(); both end the loop, so "a\n\nb\n" gives "a", "", "b".
    begin = end + 1;
  }
  return lines;
}

std::string join_lines(const std::vector<std::string_view>& lines, std::uint64_t begin, std::uint64_t end) {
  end = std::min<std::uint64_t>(end, lines.size());
  // Must come before the size is computed, where an empty range would wrap below zero. For {"ab",
  // "c", "d"} and [1, 9) the end becomes 3 and the size 1 + 2, the length of "c\nd".
  if (begin >= end) return {};
  std::size_t size = end - begin - 1;
  for (std::uint64_t i = begin; i < end; ++i) size += lines[i].size();
  std::string text;
  text.reserve(size);
  for (std::uint64_t i = begin; i < end; ++i) {
    if (i > begin) text += '\n';
    text.append(lines[i]);
  }
  return text;
}

std::string path_text(const std::filesystem::path& path) {
  return to_utf8_lossy(path.native());
}

std::filesystem::path label_path(const std::filesystem::path& root, const std::filesystem::path& path) {
  std::filesystem::path relative = path.lexically_relative(root);
  // The comparison is textual: below /p, /p/src/a.rs becomes src/a.rs, while /q/a.rs would become
  // ../q/a.rs and is returned whole. An empty result means that no relative form exists, as
  // between an absolute and a relative path.
  if (relative.empty() || *relative.begin() == "..") return path;
  return relative;
}

void set_stored_path(std::vector<Chunk>& chunks, const std::filesystem::path& path) {
  const std::string text = path_text(path);
  for (Chunk& chunk : chunks) chunk.path = text;
}

}  // namespace vexdig::chunker
