// The chunk record every chunker produces, its kinds, and the two routines all chunkers
// share: the content hash and the line split.
//
//   auto lines = collect_lines("a\r\nb\n");      // {"a", "b"}
//   std::string hash = content_hash("a\nb");    // 64 lowercase hex digits
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexdig::chunker {

// What a chunk is. The numeric values and the names of `chunk_kind_name` are stored by
// the chunk store and the full-text store; never renumber or rename them.
enum class ChunkKind : std::uint8_t {
  Function = 0,
  Class = 1,
  Method = 2,
  Struct = 3,
  Enum = 4,
  Trait = 5,
  Interface = 6,
  Impl = 7,
  Mod = 8,
  TypeAlias = 9,
  Const = 10,
  Static = 11,
  Block = 12,
  Anchor = 13,
  Paragraph = 14,
  Section = 15,
  Page = 16,
  ImageBlock = 17,
  Title = 18,
  Heading = 19,
  Other = 20,
};

// The stored name of a kind ("Function", "TypeAlias", "ImageBlock", ...): the one text
// form used for people and for storage.
[[nodiscard]] std::string_view chunk_kind_name(ChunkKind kind);

// One piece of one file with the labels and neighbouring lines that make it searchable.
// Line numbers are zero-based indexes into `collect_lines` of the file; `end_line` is
// exclusive. A whole chunk has no `split_index` and `is_complete` true; each part of an
// oversized chunk has its part number and `is_complete` false.
struct Chunk {
  std::optional<std::uint64_t> split_index;
  std::string content;
  std::vector<std::string> context;  // labels, outermost scope first
  std::string path;
  std::string hash;  // content_hash of the text the chunk was cut from
  std::optional<std::string> signature;
  std::optional<std::string> docstring;
  std::optional<std::string> context_prev;  // up to 3 lines before the chunk
  std::optional<std::string> context_next;  // up to 3 lines after the chunk
  std::uint64_t start_line = 0;
  std::uint64_t end_line = 0;
  bool is_complete = true;
  ChunkKind kind = ChunkKind::Other;

  // A whole chunk of prose: `content` is `text` trimmed of white space, `hash` the
  // content hash of `text` as given, `context` holds `label` when there is one.
  [[nodiscard]] static Chunk create(const std::filesystem::path& path, std::string_view text, std::uint64_t start_line,
                                    std::uint64_t end_line, ChunkKind kind, std::optional<std::string> label);

  friend bool operator==(const Chunk&, const Chunk&) = default;
};

// SHA-256 of the bytes of `text` as 64 lowercase hexadecimal digits.
[[nodiscard]] std::string content_hash(std::string_view text);

// The lines of `text` as views into it: split at each "\n", a "\r" right before it
// dropped; a final "\n" starts no further line. Line k is tree-sitter's row k.
[[nodiscard]] std::vector<std::string_view> collect_lines(std::string_view text);

// Lines [begin, end) of `lines` joined with "\n" (none at the end); the range is
// clipped to the list.
[[nodiscard]] std::string join_lines(const std::vector<std::string_view>& lines, std::uint64_t begin,
                                     std::uint64_t end);

// The text form of a path: its bytes, with every invalid UTF-8 sequence replaced by
// U+FFFD.
[[nodiscard]] std::string path_text(const std::filesystem::path& path);

// The path of a project file as chunk labels (and so embedding texts) show it: below the
// project root ("src/lib.rs"), so that identical files embed alike wherever the project
// lies. A path outside the root is given as it is.
[[nodiscard]] std::filesystem::path label_path(const std::filesystem::path& root, const std::filesystem::path& path);

// Gives every chunk the text of `path`, the file's canonical absolute path, as its stored
// path: the one form every writer of a store uses.
void set_stored_path(std::vector<Chunk>& chunks, const std::filesystem::path& path);

}  // namespace vexdig::chunker
