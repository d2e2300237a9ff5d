// Byte-pair encoding: a word starts as its characters (each looked up in the vocabulary,
// with byte tokens "<0xNN>" or the unknown token for those it lacks), then the pair of
// neighbours with the best merge rank is merged, again and again, until no pair of
// neighbours has a merge.
#include <algorithm>
#include <array>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <queue>
#include <span>

#include "json_fields.h"
#include "model.h"
#include "unicode.h"
#include "word_cache.h"

namespace corvane::tokenization {
namespace {

struct PairHash {
  // Multiplying by an odd constant is one-to-one modulo 2^64, so distinct pairs are still distinct
  // when they reach std::hash.
  std::size_t operator()(uint64_t key) const { return std::hash<uint64_t>{}(key * 0x9E3779B97F4A7C15ull); }
};

uint64_t pair_key(uint32_t left, uint32_t right) {
  // The left id takes the high half, so (1, 2) and (2, 1) have different keys. Widening comes
  // before the shift because shifting a 32-bit value by 32 is undefined.
  return (uint64_t{left} << 32) | right;
}

// What a pair merges into: a lower rank is applied earlier, and id is the token that replaces both
// halves.
struct MergeResult {
  uint32_t rank;
  uint32_t id;
};

// Settings that shape the starting symbols. An empty unk_id means that characters without a token
// leave nothing behind.
struct Options {
  std::optional<uint32_t> unk_id;
  std::string prefix;  // continuing_subword_prefix
  std::string suffix;  // end_of_word_suffix
  bool fuse_unk = false;
  bool byte_fallback = false;
  bool ignore_merges = false;
};

// Encodes single words, using a vocabulary and merge table fixed at construction, and keeps
// finished results in a word cache.
class Bpe final : public Model {
 public:
  Bpe(Vocab vocab, std::unordered_map<uint64_t, MergeResult, PairHash> merges, Options options)
      : vocab_(std::move(vocab)), merges_(std::move(merges)), options_(std::move(options)) {
    // Looks up the byte tokens once, so that encoding needs no string formatting; a byte with no
    // token stays empty. It must read the members, since the parameters have been moved from.
    if (options_.byte_fallback) {
      for (int b = 0; b < 256; ++b) {
        char name[8];
        std::snprintf(name, sizeof name, "<0x%02X>", b);
        byte_ids_[static_cast<std::size_t>(b)] = vocab_.find(name);
      }
    }
  }

  void tokenize(std::string_view word, std::vector<uint32_t>& ids) const override {
    // With this option a word that is itself in the vocabulary becomes one id; other words still
    // go through the merges below.
    if (options_.ignore_merges) {
      if (auto id = vocab_.find(word)) {
        ids.push_back(*id);
        return;
      }
    }
    if (cache_.lookup(word, ids)) return;
    // ids may already hold tokens of earlier words, so only the part appended from here on is
    // stored for this word.
    const std::size_t first = ids.size();
    merge_word(word, ids);
    cache_.store(word, std::span(ids).subspan(first));
  }

  const Vocab& vocab() const override { return vocab_; }

 private:
  // A node of a doubly linked list kept in a vector, with -1 marking either end. Merged-away nodes
  // are flagged and not erased, so the positions held in links and queue entries stay valid.
  struct Symbol {
    uint32_t id;
    int prev;
    int next;
    bool removed;
  };

  // Fills symbols with the word's starting tokens, in text order, and links them for merge_word.
  void initial_symbols(std::string_view word, std::vector<Symbol>& symbols) const {
    bool pending_unk = false;  // an unknown token waits to be added (and maybe fused)
    auto add = [&](uint32_t id) {
      const int index = static_cast<int>(symbols.size());
      symbols.push_back({id, index - 1, -1, false});
    };
    auto flush_unk = [&] {
      if (pending_unk) add(*options_.unk_id);
      pending_unk = false;
    };
    std::string piece;
    for (std::size_t pos = 0; pos < word.size();) {
      const std::size_t start = pos;
      next_code_point(word, pos);
      piece.clear();
      // Affixes depend on the place in the word: with prefix "##" and suffix "</w>", "abc" is
      // looked up as "a", "##b" and "##c</w>".
      if (start > 0) piece.append(options_.prefix);
      piece.append(word.substr(start, pos - start));
      if (pos == word.size()) piece.append(options_.suffix);
      if (auto id = vocab_.find(piece)) {
        // An unknown token still waiting belongs to earlier characters, so it has to be added
        // before this one.
        flush_unk();
        add(*id);
        continue;
      }
      // All or nothing: one byte without a token sends the whole piece to the unknown token. A
      // two-byte character such as C3 A9 otherwise gives "<0xC3>" and "<0xA9>". The bytes of any
      // prefix or suffix in the piece count too.
      if (options_.byte_fallback && std::all_of(piece.begin(), piece.end(), [&](char c) {
            return byte_ids_[static_cast<unsigned char>(c)].has_value();
          })) {
        flush_unk();
        for (char c : piece) add(*byte_ids_[static_cast<unsigned char>(c)]);
        continue;
      }
      if (!options_.unk_id) continue;  // no unknown token: the character is dropped
      // Three unknown characters in a row give one unknown token when fusing and three when not,
      // because without fusing each new one first releases the one before.
      if (!(pending_unk && options_.fuse_unk)) {
        flush_unk();
        pending_unk = true;
      }
    }
    // Releases an unknown token left waiting at the end of the word.
    flush_unk();
    // Forward links are set last, once it is known which symbols have a successor; the final one
    // keeps -1.
    for (std::size_t i = 0; i + 1 < symbols.size(); ++i) symbols[i].next = static_cast<int>(i + 1);
  }

  // Uses a queue of possible merges instead of rescanning the word after each one. Entries are not
  // removed when a merge makes them outdated; they are recognised and skipped when popped.
  void merge_word(std::string_view word, std::vector<uint32_t>& ids) const {
    std::vector<Symbol> symbols;
    symbols.reserve(word.size());
    initial_symbols(word, symbols);

    struct Candidate {
      uint32_t rank;
      int pos;
      uint32_t id;
      // With std::greater the queue yields the lowest rank first and, among equal ranks, the
      // leftmost pair.
      bool operator>(const Candidate& other) const { return rank != other.rank ? rank > other.rank : pos > other.pos; }
    };
    std::priority_queue<Candidate, std::vector<Candidate>, std::greater<>> queue;
    // Queues the pair that starts at left if it has a merge. It accepts -1 and the last symbol, so
    // callers need not check for the ends.
    auto consider = [&](int left) {
      if (left < 0 || symbols[static_cast<std::size_t>(left)].next < 0) return;
      const auto& a = symbols[static_cast<std::size_t>(left)];
      const auto& b = symbols[static_cast<std::size_t>(a.next)];
      auto it = merges_.find(pair_key(a.id, b.id));
      if (it != merges_.end()) queue.push({it->second.rank, left, it->second.id});
    };
    for (int i = 0; i + 1 < static_cast<int>(symbols.size()); ++i) consider(i);

    while (!queue.empty()) {
      const Candidate top = queue.top();
      queue.pop();
      Symbol& left = symbols[static_cast<std::size_t>(top.pos)];
      // The left symbol was merged away, or has become the last one. With merges "a b" at rank 0
      // and "b c" at rank 1, "abc" first becomes "ab" and "c"; the queued entry for "b" then stops
      // here.
      if (left.removed || left.next < 0) continue;
      Symbol& right = symbols[static_cast<std::size_t>(left.next)];
      auto it = merges_.find(pair_key(left.id, right.id));
      // The pair at this position may have changed since it was queued, so it is looked up again
      // and must still produce the same token.
      if (it == merges_.end() || it->second.id != top.id) continue;  // stale entry
      // The merged token takes the left slot, so vector order stays text order for the final pass.
      left.id = top.id;
      right.removed = true;
      left.next = right.next;
      if (right.next >= 0) symbols[static_cast<std::size_t>(right.next)].prev = top.pos;
      // Only the two pairs touching the new token have changed, so only they are queued.
      consider(left.prev);
      consider(top.pos);
    }
    for (const auto& symbol : symbols) {
      if (!symbol.removed) ids.push_back(symbol.id);
    }
  }

  Vocab vocab_;
  std::unordered_map<uint64_t, MergeResult, PairHash> merges_;
  Options options_;
  std::array<std::optional<uint32_t>, 256> byte_ids_{};
  WordCache cache_;
};

// Accepts a merge as "left right" or as a two-element array. The string form must hold exactly one
// space, since a second would make the split ambiguous; tokens that contain spaces need the array
// form.
std::pair<std::string, std::string> merge_pair(const nlohmann::json& merge) {
  if (merge.is_string()) {
    const auto& text = merge.get_ref<const std::string&>();
    const std::size_t space = text.find(' ');
    if (space != std::string::npos && text.find(' ', space + 1) == std::string::npos) {
      return {text.substr(0, space), text.substr(space + 1)};
    }
  } else if (merge.is_array() && merge.size() == 2 && merge[0].is_string() && merge[1].is_string()) {
    return {merge[0].get<std::string>(), merge[1].get<std::string>()};
  }
  throw Error("BPE: invalid merge " + merge.dump(), ErrorKind::InvalidData);
}

}  // namespace

// Builds the model from its JSON description. The vocabulary is read first because the unknown
// token and the merges are resolved to ids through it; bad data throws before a model exists.
std::unique_ptr<Model> make_bpe(const nlohmann::json& spec) {
  const std::string component = "BPE";
  if (const nlohmann::json* dropout = find_field(spec, "dropout")) {
    if (!dropout->is_number()) fail_field(component, "dropout", "a number or null");
    // Dropout only serves training; encoding is deterministic.
    if (dropout->get<double>() > 0.0) throw Error("BPE: dropout is not supported", ErrorKind::InvalidData);
  }
  const nlohmann::json* entries = find_field(spec, "vocab");
  if (!entries || !entries->is_object()) fail_field(component, "vocab", "an object of token ids");
  Vocab vocab;
  for (const auto& [token, id] : entries->items()) {
    // The range is checked on the 64-bit value, as narrowing first would wrap a too large id into
    // a valid-looking one.
    if (!id.is_number_unsigned() || id.get<uint64_t>() > UINT32_MAX)
      fail_field(component, "vocab", "an object of token ids");
    vocab.add(token, id.get<uint32_t>());
  }
  Options options;
  options.prefix = field_or<std::string>(spec, component, "continuing_subword_prefix", "");
  options.suffix = field_or<std::string>(spec, component, "end_of_word_suffix", "");
  options.fuse_unk = field_or(spec, component, "fuse_unk", false);
  options.byte_fallback = field_or(spec, component, "byte_fallback", false);
  options.ignore_merges = field_or(spec, component, "ignore_merges", false);
  if (const nlohmann::json* unk = find_field(spec, "unk_token")) {
    if (!unk->is_string()) fail_field(component, "unk_token", "a string");
    options.unk_id = vocab.find(unk->get<std::string>());
    // A named unknown token must exist, so that a typing error does not silently turn into dropped
    // characters.
    if (!options.unk_id) {
      throw Error("BPE: the unknown token \"" + unk->get<std::string>() + "\" is not in the vocabulary",
                  ErrorKind::InvalidData);
    }
  }
  std::unordered_map<uint64_t, MergeResult, PairHash> merges;
  if (const nlohmann::json* list = find_field(spec, "merges")) {
    if (!list->is_array()) fail_field(component, "merges", "a list");
    merges.reserve(list->size());
    uint32_t rank = 0;
    for (const auto& merge : *list) {
      auto [left, right] = merge_pair(merge);
      auto left_id = vocab.find(left);
      auto right_id = vocab.find(right);
      std::string merged = left;
      // The right half loses its continuation prefix when joined: "un" and "##do" make "undo". A
      // prefix on the left half stays.
      merged.append(!options.prefix.empty() && right.starts_with(options.prefix) ? right.substr(options.prefix.size())
                                                                                 : right);
      auto merged_id = vocab.find(merged);
      if (!left_id || !right_id || !merged_id) {
        throw Error("BPE: the merge \"" + left + " " + right + "\" uses a token that is not in the vocabulary",
                    ErrorKind::InvalidData);
      }
      // A repeated pair keeps its first, better rank. The counter still advances for the repeat,
      // so ranks equal positions in the list.
      merges.try_emplace(pair_key(*left_id, *right_id), MergeResult{rank++, *merged_id});
    }
  }
  // The vocabulary is moved only now, after the last lookup in it.
  return std::make_unique<Bpe>(std::move(vocab), std::move(merges), std::move(options));
}

}  // namespace corvane::tokenization
