// Unigram: the segmentation of a word into vocabulary pieces with the highest total score
// (Viterbi over a trie of the pieces). A character no piece covers becomes the unknown
// token, scored below every piece; neighbouring unknown tokens are fused, and with byte
// fallback an unknown token is spelled with "<0xNN>" byte tokens when they all exist.
#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>

#include "json_fields.h"
#include "model.h"
#include "unicode.h"
#include "word_cache.h"

namespace corvane::tokenization {
namespace {

// Distance of the unknown token below the lowest piece score: with a minimum of -12 it scores -22.
constexpr double kUnknownPenalty = 10.0;

// A byte trie of the pieces with the children of each node stored together, sorted.
class PieceTrie {
 public:
  explicit PieceTrie(const std::vector<std::string>& pieces) {
    std::vector<uint32_t> order(pieces.size());
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    // Sorting puts pieces with a common prefix side by side and a shorter piece before its
    // extensions. std::string compares bytes as unsigned, which gives the child order that the
    // binary search in prefixes relies on.
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return pieces[a] < pieces[b]; });
    nodes_.push_back({});
    build(pieces, order, 0, order.size(), 0, 0);
  }

  // Calls visit(length, piece) for every piece that is a prefix of `text`, shortest first.
  template <typename Visit>
  void prefixes(std::string_view text, Visit&& visit) const {
    uint32_t node = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const Node& current = nodes_[node];
      const auto byte = static_cast<unsigned char>(text[i]);
      const auto begin = children_.begin() + current.first_child;
      const auto end = begin + current.child_count;
      auto it = std::lower_bound(begin, end, byte, [](const Child& c, unsigned char b) { return c.byte < b; });
      if (it == end || it->byte != byte) return;
      node = it->node;
      // A piece is reported only after a step down from the root, so an empty piece is never
      // visited.
      if (nodes_[node].piece >= 0) visit(i + 1, static_cast<uint32_t>(nodes_[node].piece));
    }
  }

 private:
  // The children are the child_count entries of children_ from first_child on. A piece of -1 means
  // that no piece ends at this node; otherwise it is the index in the constructor's list.
  struct Node {
    uint32_t first_child = 0;
    uint32_t child_count = 0;
    int32_t piece = -1;
  };
  struct Child {
    unsigned char byte;
    uint32_t node;
  };

  // order[lo, hi) are the pieces below `node`, which spells their first `depth` bytes.
  void build(const std::vector<std::string>& pieces, const std::vector<uint32_t>& order, std::size_t lo, std::size_t hi,
             std::size_t depth, uint32_t node) {
    while (lo < hi && pieces[order[lo]].size() == depth) {
      // Equal pieces end at the same node; the first in the sorted order is kept and the others
      // are skipped.
      if (nodes_[node].piece < 0) nodes_[node].piece = static_cast<int32_t>(order[lo]);
      ++lo;
    }
    std::vector<std::pair<std::size_t, std::size_t>> groups;
    for (std::size_t i = lo; i < hi;) {
      std::size_t j = i + 1;
      while (j < hi && pieces[order[j]][depth] == pieces[order[i]][depth]) ++j;
      groups.emplace_back(i, j);
      i = j;
    }
    // All children of this node are appended before any recursion, which keeps them contiguous.
    // For a, ab and b the root gets nodes 1 and 2, and only then does node 1 get its child, node
    // 3.
    nodes_[node].first_child = static_cast<uint32_t>(children_.size());
    nodes_[node].child_count = static_cast<uint32_t>(groups.size());
    for (auto [begin, end] : groups) {
      children_.push_back(
          {static_cast<unsigned char>(pieces[order[begin]][depth]), static_cast<uint32_t>(nodes_.size())});
      nodes_.push_back({});
    }
    for (std::size_t g = 0; g < groups.size(); ++g) {
      // The child is looked up by index each time, because the recursion grows both vectors and
      // would invalidate a reference into them.
      build(pieces, order, groups[g].first, groups[g].second, depth + 1, children_[nodes_[node].first_child + g].node);
    }
  }

  std::vector<Node> nodes_;
  std::vector<Child> children_;
};

class Unigram final : public Model {
 public:
  Unigram(Vocab vocab, const std::vector<std::string>& pieces, std::vector<double> scores,
          std::optional<uint32_t> unk_id, bool byte_fallback)
      : vocab_(std::move(vocab)), trie_(pieces), scores_(std::move(scores)), unk_id_(unk_id) {
    double min_score = std::numeric_limits<double>::max();
    for (double score : scores_) min_score = std::min(min_score, score);
    unk_score_ = (scores_.empty() ? 0.0 : min_score) - kUnknownPenalty;
    if (byte_fallback) {
      byte_ids_.emplace();
      for (int b = 0; b < 256; ++b) {
        // The names use two uppercase hex digits, as in <0x0A>. A byte token missing from the
        // vocabulary leaves its slot empty, which segment checks before using the fallback.
        char name[8];
        std::snprintf(name, sizeof name, "<0x%02X>", b);
        (*byte_ids_)[static_cast<std::size_t>(b)] = vocab_.find(name);
      }
    }
  }

  void tokenize(std::string_view word, std::vector<uint32_t>& ids) const override {
    if (cache_.lookup(word, ids)) return;
    // ids may already hold the tokens of earlier words, so only the part added from here on goes
    // into the cache. If segment throws, nothing is stored.
    const std::size_t first = ids.size();
    segment(word, ids);
    cache_.store(word, std::span(ids).subspan(first));
  }

  const Vocab& vocab() const override { return vocab_; }

 private:
  // One slot per byte offset of the word. Without an id, no path has reached that offset.
  struct Best {
    double score = 0.0;
    std::size_t start = 0;
    std::optional<uint32_t> id;  // the last piece of the best path ending here
  };

  void segment(std::string_view word, std::vector<uint32_t>& ids) const {
    std::vector<Best> best(word.size() + 1);
    for (std::size_t start = 0; start < word.size();) {
      std::size_t next = start;
      next_code_point(word, next);
      const std::size_t char_length = next - start;
      // Offset 0 has no id but is where every path begins, with score 0.
      if (start == 0 || best[start].id) {
        const double base = best[start].score;
        bool covers_char = false;
        auto offer = [&](std::size_t end, uint32_t id, double score) {
          Best& slot = best[end];
          // Only a strictly better score replaces a path, so on a tie the one offered first stays.
          // With a = -1, b = -2 and ab = -2.5, offset 2 first gets -2.5 from ab, and the later a +
          // b at -3 loses.
          if (!slot.id || base + score > slot.score) slot = {base + score, start, id};
        };
        trie_.prefixes(word.substr(start), [&](std::size_t length, uint32_t piece) {
          offer(start + length, piece, scores_[piece]);
          covers_char = covers_char || length == char_length;
        });
        // A longer piece starting here does not count as cover. Offering the unknown token
        // whenever no piece is exactly this character keeps every character boundary reachable, so
        // the walk back below finds an id in each slot it visits.
        if (!covers_char) {
          if (!unk_id_) throw Error("Unigram: the text has a character the vocabulary lacks and there is no unk_id");
          offer(next, *unk_id_, unk_score_);
        }
      }
      start = next;
    }
    // Walk back from the end; fuse neighbouring unknown tokens.
    struct Token {
      uint32_t id;
      std::size_t start, end;
    };
    std::vector<Token> path;
    for (std::size_t end = word.size(); end > 0;) {
      const Best& slot = best[end];
      // The walk runs backwards, so fusing moves the start of the last path entry: unknowns at [3,
      // 6) and then [0, 3) become one at [0, 6).
      if (unk_id_ && *slot.id == *unk_id_ && !path.empty() && path.back().id == *unk_id_) {
        path.back().start = slot.start;
      } else {
        path.push_back({*slot.id, slot.start, end});
      }
      end = slot.start;
    }
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
      if (byte_ids_ && unk_id_ && it->id == *unk_id_) {
        std::string_view bytes = word.substr(it->start, it->end - it->start);
        // All or nothing for the fused run: é becomes the tokens for C3 and A9, but if one byte
        // lacks a token the whole run yields a single unknown id.
        if (std::all_of(bytes.begin(), bytes.end(),
                        [&](char c) { return (*byte_ids_)[static_cast<unsigned char>(c)].has_value(); })) {
          for (char c : bytes) ids.push_back(*(*byte_ids_)[static_cast<unsigned char>(c)]);
          continue;
        }
      }
      ids.push_back(it->id);
    }
  }

  Vocab vocab_;
  PieceTrie trie_;
  std::vector<double> scores_;
  std::optional<uint32_t> unk_id_;
  double unk_score_ = 0.0;
  std::optional<std::array<std::optional<uint32_t>, 256>> byte_ids_;
  // Filled from the const tokenize; the cache does its own locking, so the model needs none around
  // it.
  WordCache cache_;
};

}  // namespace

std::unique_ptr<Model> make_unigram(const nlohmann::json& spec) {
  const std::string component = "Unigram";
  const nlohmann::json* entries = find_field(spec, "vocab");
  if (!entries || !entries->is_array()) fail_field(component, "vocab", "a list of [piece, score] pairs");
  Vocab vocab;
  std::vector<std::string> pieces;
  std::vector<double> scores;
  pieces.reserve(entries->size());
  scores.reserve(entries->size());
  for (const auto& entry : *entries) {
    if (!entry.is_array() || entry.size() != 2 || !entry[0].is_string() || !entry[1].is_number()) {
      fail_field(component, "vocab", "a list of [piece, score] pairs");
    }
    // The id is the position in the list. The trie reports the same index and scores_ is read with
    // it, so the three must stay in the same order.
    const auto id = static_cast<uint32_t>(pieces.size());
    pieces.push_back(entry[0].get<std::string>());
    scores.push_back(entry[1].get<double>());
    vocab.add(pieces.back(), id);
  }
  std::optional<uint32_t> unk_id;
  if (find_field(spec, "unk_id")) {
    unk_id = field_or<uint32_t>(spec, component, "unk_id", 0);
    // The default of 0 is not a fallback for a missing field, since this branch runs only when the
    // field exists. Without an unknown id the model still loads, and segment throws on the first
    // character it cannot cover.
    if (*unk_id >= pieces.size()) fail_field(component, "unk_id", "the index of a vocabulary entry");
  }
  return std::make_unique<Unigram>(std::move(vocab), pieces, std::move(scores), unk_id,
                                   field_or(spec, component, "byte_fallback", false));
}

}  // namespace corvane::tokenization
