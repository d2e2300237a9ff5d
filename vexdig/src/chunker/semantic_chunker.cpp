#include "chunker/semantic_chunker.h"

#include <algorithm>
#include <string>

#include "chunker/text.h"
#include "logging/log.h"

namespace vexdig::chunker {
namespace {

constexpr std::string_view kLogTarget = "vexdig::chunker::grammar";

std::string file_label(const std::string& path) {
  return "File: " + path;
}

// A "Block" chunk of lines [start, end) labelled only with the file.
Chunk block_chunk(const std::string& path, std::string content, std::uint64_t start, std::uint64_t end) {
  Chunk block;
  block.content = std::move(content);
  block.context = {file_label(path)};
  block.path = path;
  block.hash = content_hash(block.content);
  block.start_line = start;
  block.end_line = end;
  block.kind = ChunkKind::Block;
  return block;
}

std::vector<Chunk> line_windows(const std::string& path, std::string_view content) {
  const auto lines = collect_lines(content);
  std::vector<Chunk> windows;
  for (std::uint64_t start = 0; start < lines.size(); start += SemanticChunker::kWindowStep) {
    const std::uint64_t end = std::min<std::uint64_t>(lines.size(), start + SemanticChunker::kMaxChunkLines);
    windows.push_back(block_chunk(path, join_lines(lines, start, end), start, end));
  }
  return windows;
}

// Per-file state of the definition walk.
struct Walk {
  const Grammar& grammar;
  const std::string& path;
  std::string_view source;
  std::vector<bool>& covered;
  std::vector<Chunk>& chunks;
};

// Emits the chunk of one definition node; false when its bytes are not valid UTF-8 (then it
// has no chunk and its children are not visited).
bool emit_definition(Walk& walk, const SyntaxNode& site, std::vector<std::string>& context, bool nested) {
  const TSNode node = site.node;
  const std::uint64_t start_row = ts_node_start_point(node).row, end_row = ts_node_end_point(node).row;
  // A nested definition lies inside an enclosing one, whose rows are marked already.
  if (!nested && !walk.covered.empty()) {
    const std::uint64_t last = std::min<std::uint64_t>(end_row, walk.covered.size() - 1);
    for (std::uint64_t row = start_row; row <= last; ++row) walk.covered[row] = true;
  }
  const LanguageExtractor& extractor = walk.grammar.extractor;
  const ChunkKind kind = extractor.classify(site);
  std::optional<std::string> signature = extractor.extract_signature(site, walk.source);
  std::optional<std::string> docstring = extractor.extract_docstring(site, walk.source);
  std::optional<std::string> label = extractor.context_label(site, walk.source);
  const std::optional<std::string_view> text = node_text(node, walk.source);
  if (!text) return false;
  context.push_back(label ? std::move(*label) : std::string(chunk_kind_name(kind)));

  Chunk& chunk = walk.chunks.emplace_back();
  chunk.content = std::string(*text);
  chunk.context = context;
  chunk.path = walk.path;
  chunk.hash = content_hash(chunk.content);
  chunk.signature = std::move(signature);
  chunk.docstring = std::move(docstring);
  chunk.start_line = start_row;
  chunk.end_line = end_row + 1;
  chunk.kind = kind;
  return true;
}

// Visits the named nodes below `root` in pre-order and emits a chunk per definition,
// each with the labels of the definitions enclosing it. Iterative, so the depth of the
// tree does not reach the stack.
void collect_definitions(Walk& walk, TSNode root) {
  TreeCursor cursor(root);
  std::vector<TSNode> ancestors;                 // the visible ancestors of the cursor's node
  std::vector<TSNode> previous_named{TSNode{}};  // per depth: the named sibling before the cursor's node
  std::vector<std::string> context{file_label(walk.path)};
  std::vector<std::size_t> open_depths;  // depth of the definition behind each label after the first

  for (;;) {
    TSNode node = cursor.node();
    const std::size_t depth = ancestors.size();
    while (!open_depths.empty() && open_depths.back() >= depth) {
      open_depths.pop_back();
      context.pop_back();
    }
    bool descend = false;
    if (ts_node_is_named(node)) {
      if (walk.grammar.is_definition(ts_node_symbol(node))) {
        const SyntaxNode site{node, depth >= 1 ? ancestors[depth - 1] : TSNode{},
                              depth >= 2 ? ancestors[depth - 2] : TSNode{}, previous_named.back()};
        descend = emit_definition(walk, site, context, !open_depths.empty());
        if (descend) open_depths.push_back(depth);
      } else {
        descend = true;
      }
    }
    if (descend && cursor.first_child()) {
      ancestors.push_back(node);
      previous_named.push_back(TSNode{});
      continue;
    }
    for (;;) {
      if (ts_node_is_named(node)) previous_named.back() = node;
      if (cursor.next_sibling()) break;
      if (!cursor.parent()) return;
      node = ancestors.back();
      ancestors.pop_back();
      previous_named.pop_back();
    }
  }
}

// "Block" chunks for the maximal runs of uncovered lines that are not blank.
void collect_blocks(const std::vector<std::string_view>& lines, const std::vector<bool>& covered,
                    const std::string& path, std::vector<Chunk>& chunks) {
  const std::uint64_t n = lines.size();
  for (std::uint64_t a = 0; a < n;) {
    if (covered[a]) {
      ++a;
      continue;
    }
    std::uint64_t b = a;
    while (b < n && !covered[b]) ++b;
    std::string text = join_lines(lines, a, b);
    if (!is_blank(text)) chunks.push_back(block_chunk(path, std::move(text), a, b));
    a = b;
  }
}

std::optional<std::string> neighbour_text(const std::vector<std::string_view>& lines, std::uint64_t begin,
                                          std::uint64_t end) {
  std::string text = join_lines(lines, begin, end);
  if (is_blank(text)) return std::nullopt;
  return text;
}

}  // namespace

SemanticChunker::SemanticChunker() {
  logging::debug(kLogTarget, "GrammarManager initialized with 4 pre-compiled grammars");
}

std::vector<Chunk> SemanticChunker::chunk_file(Language language, const std::filesystem::path& path,
                                               std::string_view content) {
  const std::string text_path = path_text(path);
  const std::shared_ptr<const Grammar> grammar = grammars_.get(language);
  if (!grammar) return line_windows(text_path, content);
  return chunk_tree(*grammar, text_path, content);
}

std::vector<Chunk> SemanticChunker::chunk_tree(const Grammar& grammar, const std::string& path,
                                               std::string_view content) {
  parser_.set_language(grammar.handle);
  const Tree tree = parser_.parse(content);
  const auto lines = collect_lines(content);
  std::vector<bool> covered(lines.size(), false);
  std::vector<Chunk> chunks;
  Walk walk{grammar, path, content, covered, chunks};
  collect_definitions(walk, tree.root());
  collect_blocks(lines, covered, path, chunks);
  std::stable_sort(chunks.begin(), chunks.end(),
                   [](const Chunk& a, const Chunk& b) { return a.start_line < b.start_line; });

  const std::uint64_t n = lines.size();
  for (Chunk& chunk : chunks) {
    if (chunk.start_line > 0) {
      const std::uint64_t begin = chunk.start_line > kContextLines ? chunk.start_line - kContextLines : 0;
      chunk.context_prev = neighbour_text(lines, begin, chunk.start_line);
    }
    if (chunk.end_line < n) chunk.context_next = neighbour_text(lines, chunk.end_line, chunk.end_line + kContextLines);
  }

  std::vector<Chunk> result;
  result.reserve(chunks.size());
  for (Chunk& chunk : chunks) {
    std::vector<Chunk> parts = split_large_chunk(std::move(chunk));
    std::move(parts.begin(), parts.end(), std::back_inserter(result));
  }
  return result;
}

}  // namespace vexdig::chunker
