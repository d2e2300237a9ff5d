/*
 * Builds the JSON bodies of the HTTP answers and prepares the path and content of a search result
 * for them. Each to_json overload drives an ObjectWriter that appends to one string, so the order
 * of the calls is the key order. A writer opens its object on construction and closes it on
 * destruction, which makes its scope part of the output format.
 */
#include "server/api_responses.h"

#include <fmt/format.h>

#include <iterator>

#include "common/json_text.h"
#include "file/utf8.h"

namespace vexdig {
namespace {

// Member writer: `"key":` with the separating comma.
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
  ~ObjectWriter() { out_ += '}'; }
  ObjectWriter(const ObjectWriter&) = delete;
  ObjectWriter& operator=(const ObjectWriter&) = delete;

  // Hands back the output string so that the caller can append the value directly; exactly one
  // value must follow before the next key.
  std::string& key(std::string_view name) {
    if (!first_) out_ += ',';
    first_ = false;
    append_json_string(out_, name);
    out_ += ':';
    return out_;
  }
  void string(std::string_view name, std::string_view value) { append_json_string(key(name), value); }
  void number(std::string_view name, std::uint64_t value) {
    fmt::format_to(std::back_inserter(key(name)), "{}", value);
  }
  void boolean(std::string_view name, bool value) { key(name) += value ? "true" : "false"; }
  void real(std::string_view name, float value) { key(name) += json_f32(value); }

 private:
  std::string& out_;
  bool first_ = true;
};

bool is_continuation_byte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

std::string to_json(const HealthResponse& response) {
  std::string out;
  {
    // The inner scope destroys the writer before the return, so the closing brace is already in
    // the returned text.
    ObjectWriter object(out);
    object.string("status", "ready");
    object.number("indexed_files", response.indexed_files);
    object.number("indexed_chunks", response.indexed_chunks);
    object.string("model", response.model);
  }
  return out;
}

std::string to_json(const StatusResponse& response) {
  std::string out;
  {
    ObjectWriter object(out);
    object.number("files", response.files);
    object.number("chunks", response.chunks);
    object.boolean("indexed", response.indexed);
    object.string("model", response.model);
    object.number("dimensions", response.dimensions);
  }
  return out;
}

std::string to_json(const SearchResponse& response) {
  std::string out;
  {
    ObjectWriter object(out);
    std::string& results = object.key("results");
    results += '[';
    for (std::size_t i = 0; i < response.results.size(); ++i) {
      if (i > 0) results += ',';
      const SearchResponseItem& item = response.results[i];
      // This writer appends to the same string as the outer one; its brace is written at the end
      // of each pass, ahead of the next comma.
      ObjectWriter entry(results);
      entry.string("path", item.path);
      entry.string("content", item.content);
      entry.number("start_line", item.start_line);
      entry.number("end_line", item.end_line);
      entry.string("kind", item.kind);
      entry.real("score", item.score);
    }
    results += ']';
    object.string("query", response.query);
    object.number("took_ms", response.took_ms);
  }
  return out;
}

std::string cut_result_content(std::string_view content) {
  if (content.size() <= kMaxResultContentBytes) return std::string(content);
  // When a two-byte character fills bytes 199 and 200, byte 200 is a continuation byte, so the cut
  // moves back to 199 and drops the character whole. The dots come on top of the limit.
  std::size_t end = kMaxResultContentBytes;
  while (end > 0 && is_continuation_byte(content[end])) --end;
  std::string cut(content.substr(0, end));
  cut += "...";
  return cut;
}

std::string relative_result_path(std::string_view stored_path, const std::filesystem::path& root) {
  const std::string& root_text = root.native();
  // A path that does not start with the root keeps its text apart from leading slashes.
  if (is_valid_utf8(root_text) && stored_path.starts_with(root_text)) stored_path.remove_prefix(root_text.size());
  while (stored_path.starts_with('/')) stored_path.remove_prefix(1);
  return std::string(stored_path);
}

}  // namespace vexdig
