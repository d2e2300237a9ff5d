/*
 * Turns a chunk into labelled plain text for embedding, built from top to bottom. The docstring
 * first passes through the cleaner, which strips it line by line and folds the lines into one; its
 * label is written only if something is left.
 */
#include "embed/embedding_text.h"

#include <array>

#include "chunker/text.h"

namespace vexdig {
namespace {

// Tried in this order; the first that starts the line is removed.
constexpr std::array<std::string_view, 5> kCommentPrefixes = {"///", "//!", "//", "*", "\""};

// Removes one marker at most, so "//// x" still keeps a slash. The longer markers must stay ahead
// of "//", or "/// Adds" would give "/ Adds".
std::string_view strip_comment_prefix(std::string_view line) {
  for (const std::string_view prefix : kCommentPrefixes) {
    if (line.starts_with(prefix)) return line.substr(prefix.size());
  }
  return line;
}

}  // namespace

std::string clean_documentation(std::string_view docstring) {
  std::string cleaned;
  while (!docstring.empty()) {
    const std::size_t end = docstring.find('\n');
    std::string_view line = docstring.substr(0, end);
    // Without the npos case, npos + 1 would wrap to 0 and the last line would be read again
    // forever.
    docstring = end == std::string_view::npos ? std::string_view{} : docstring.substr(end + 1);
    line = chunker::trim_white_space(strip_comment_prefix(chunker::trim_white_space(line)));
    if (line.empty()) continue;
    if (!cleaned.empty()) cleaned += ' ';
    cleaned += line;
  }
  return cleaned;
}

std::string build_embedding_text(const chunker::Chunk& chunk) {
  std::string text;
  if (!chunk.context.empty()) {
    text += "Context: ";
    for (std::size_t i = 0; i < chunk.context.size(); ++i) {
      if (i > 0) text += " > ";
      text += chunk.context[i];
    }
    text += '\n';
  }
  if (chunk.signature) {
    text += "Signature: ";
    text += *chunk.signature;
    text += '\n';
  }
  if (chunk.docstring) {
    const std::string documentation = clean_documentation(*chunk.docstring);
    if (!documentation.empty()) {
      text += "Documentation: ";
      text += documentation;
      text += '\n';
    }
  }
  text += "Code:\n";
  text += chunk.content;
  return text;
}

}  // namespace vexdig
