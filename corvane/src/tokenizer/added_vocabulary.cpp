/*
 * Cuts input text into added-token ids and the stretches of text between them. Tokens are
 * registered with add, rebuild_index then groups them by first byte, and split runs up to two
 * searches over that index: one on the raw input, then one on each remaining stretch after
 * normalization. Changing the entries without rebuilding leaves the index out of date, because it
 * stores entry positions and an order based on pattern length.
 */
#include "added_vocabulary.h"

#include <algorithm>

#include "unicode.h"

namespace corvane::tokenization {

void AddedVocabulary::add(const AddedToken& token, uint32_t id, const Normalizer* normalizer) {
  // The search pattern may differ from the content, while by_content_ stays keyed by the original
  // content.
  std::string pattern = token.content;
  if (token.normalized && normalizer) normalizer->normalize(pattern);
  Entry entry{token, id, std::move(pattern)};
  if (auto same = by_content_.find(token.content); same != by_content_.end()) {
    // Overwrites in place, so the other entries keep their positions and by_content_ stays valid.
    entries_[same->second] = std::move(entry);
  } else {
    by_content_.emplace(token.content, entries_.size());
    entries_.push_back(std::move(entry));
  }
}

void AddedVocabulary::rebuild_index() {
  for (auto& table : index_) {
    for (auto& list : table) list.clear();
  }
  has_raw_ = has_normalized_ = false;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const Entry& entry = entries_[i];
    // An empty pattern has no first byte to index by, and would match at every position without
    // moving the search forward.
    if (entry.pattern.empty()) continue;
    (entry.token.normalized ? has_normalized_ : has_raw_) = true;
    index_[entry.token.normalized][static_cast<unsigned char>(entry.pattern[0])].push_back(i);
  }
  for (auto& table : index_) {
    for (auto& list : table) {
      // Longest first lets the search stop at its first match: with "<a>" and "<a><b>" both
      // present, the longer one is tried first. Patterns of equal length keep the order of their
      // entries.
      std::stable_sort(list.begin(), list.end(), [&](std::size_t a, std::size_t b) {
        return entries_[a].pattern.size() > entries_[b].pattern.size();
      });
    }
  }
}

bool AddedVocabulary::contains(std::string_view content) const {
  return find(content).has_value();
}

std::optional<uint32_t> AddedVocabulary::find(std::string_view content) const {
  auto it = by_content_.find(content);
  return it == by_content_.end() ? std::nullopt : std::optional(entries_[it->second].id);
}

std::optional<std::string> AddedVocabulary::token(uint32_t id) const {
  // A linear scan; if several contents share an id, the earliest entry answers.
  for (const auto& entry : entries_) {
    if (entry.id == id) return entry.token.content;
  }
  return std::nullopt;
}

std::optional<uint32_t> AddedVocabulary::max_id() const {
  std::optional<uint32_t> best;
  // Stays empty when there are no entries, which keeps that case apart from a highest id of 0.
  for (const auto& entry : entries_) best = std::max(best.value_or(0), entry.id);
  return best;
}

namespace {

bool word_char_before(std::string_view text, std::size_t pos) {
  if (pos == 0) return false;
  // Steps back over UTF-8 continuation bytes (10xxxxxx) to the first byte of the preceding
  // character.
  std::size_t start = pos - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  return is_alphanumeric(next_code_point(text, start));
}

bool word_char_at(std::string_view text, std::size_t pos) {
  return pos < text.size() && is_alphanumeric(next_code_point(text, pos));
}

// Start of the run of white space that ends at `pos`, not going before `floor`.
std::size_t whitespace_before(std::string_view text, std::size_t pos, std::size_t floor) {
  while (pos > floor) {
    std::size_t start = pos - 1;
    while (start > floor && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    // next_code_point advances the position it is given, so it gets a copy and start remains the
    // character's beginning.
    std::size_t probe = start;
    if (!is_whitespace(next_code_point(text, probe))) break;
    pos = start;
  }
  return pos;
}

std::size_t whitespace_after(std::string_view text, std::size_t pos) {
  while (pos < text.size()) {
    std::size_t next = pos;
    if (!is_whitespace(next_code_point(text, next))) break;
    pos = next;
  }
  return pos;
}

}  // namespace

void AddedVocabulary::find_in(const std::string& text, bool at_start, bool normalized,
                              std::vector<Segment>& out) const {
  std::string_view view(text);
  std::size_t emitted = 0;  // end of what is already in `out`
  // Skips empty stretches, so adjacent tokens have no blank segment between them. Only text from
  // byte 0 of an input that itself begins at the start keeps the at_start mark.
  auto emit_text = [&](std::size_t begin, std::size_t end) {
    if (end > begin) out.push_back({std::nullopt, text.substr(begin, end - begin), at_start && begin == 0});
  };
  for (std::size_t pos = 0; pos < text.size(); ++pos) {
    const Entry* best = nullptr;
    for (std::size_t i : index_[normalized][static_cast<unsigned char>(text[pos])]) {
      const Entry& entry = entries_[i];
      // Near the end of the text compare sees a shorter piece, which cannot equal the pattern.
      if (view.compare(pos, entry.pattern.size(), entry.pattern) != 0) continue;
      // A single-word token needs a non-alphanumeric neighbour or a text edge on both sides.
      // Failing this moves on to the next, no longer pattern instead of giving up the position.
      if (entry.token.single_word && (word_char_before(view, pos) || word_char_at(view, pos + entry.pattern.size()))) {
        continue;
      }
      best = &entry;
      break;
    }
    if (!best) continue;
    // Stripped white space is absorbed by the token. For "a <m> b" with both strips on, the match
    // at 2 widens to bytes 1 to 6, which gives "a", the id and "b". The floor keeps it from
    // reaching back into text already consumed.
    std::size_t begin = best->token.lstrip ? whitespace_before(view, pos, emitted) : pos;
    std::size_t end = pos + best->pattern.size();
    if (best->token.rstrip) end = whitespace_after(view, end);
    emit_text(emitted, begin);
    out.push_back({best->id, {}, false});
    emitted = end;
    // The loop's increment then lands on end, so matches never overlap.
    pos = end - 1;
  }
  emit_text(emitted, text.size());
}

std::vector<Segment> AddedVocabulary::split(std::string_view input, const Normalizer* normalizer) const {
  std::vector<Segment> raw;
  std::string whole(input);
  if (has_raw_) {
    find_in(whole, true, false, raw);
  } else if (!whole.empty()) {
    raw.push_back({std::nullopt, std::move(whole), true});
  }
  std::vector<Segment> out;
  out.reserve(raw.size());
  for (auto& segment : raw) {
    // Ids found in the raw pass go through untouched; only text is normalized and searched again.
    if (segment.id) {
      out.push_back(std::move(segment));
      continue;
    }
    if (normalizer) normalizer->normalize(segment.text);
    if (has_normalized_) {
      find_in(segment.text, segment.at_start, true, out);
    } else if (!segment.text.empty()) {
      // Normalization can leave a segment empty, and such a segment is dropped.
      out.push_back(std::move(segment));
    }
  }
  return out;
}

}  // namespace corvane::tokenization
