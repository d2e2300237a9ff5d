/*
 * Joins encoded sequences and places special tokens around them, with one type id per token id.
 * make_post_processor turns the JSON into a processor and resolves special tokens to ids up front,
 * so process works with numbers alone. Processors change the vector of sequences in place, and
 * those that insert tokens leave one merged entry. That vector must hold at least one sequence,
 * since the first is read without a check.
 */
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "json_fields.h"
#include "post_processor.h"

namespace corvane::tokenization {
namespace {

// A given `type_id` is repeated once per token and replaces the part's own type ids. Without one
// they are copied, so `part` must then hold as many type ids as ids.
void append(TokenIds& out, const TokenIds& part, std::optional<uint32_t> type_id = std::nullopt) {
  out.ids.insert(out.ids.end(), part.ids.begin(), part.ids.end());
  if (type_id) {
    out.type_ids.insert(out.type_ids.end(), part.ids.size(), *type_id);
  } else {
    out.type_ids.insert(out.type_ids.end(), part.type_ids.begin(), part.type_ids.end());
  }
}

void append_special(TokenIds& out, uint32_t id, uint32_t type_id) {
  out.ids.push_back(id);
  out.type_ids.push_back(type_id);
}

// A template piece: a sequence (A or B) or a special token, each with its type id.
struct TemplatePiece {
  bool is_sequence;
  bool second;                    // sequence B
  std::vector<uint32_t> special;  // the ids of a special token
  uint32_t type_id;
};

// Builds the output by walking a list of pieces. Without special tokens it still merges the
// sequences and sets their type ids, unlike ClsSepProcessing, which then leaves them alone.
class TemplateProcessing final : public PostProcessor {
 public:
  TemplateProcessing(std::vector<TemplatePiece> single, std::vector<TemplatePiece> pair)
      : single_(std::move(single)), pair_(std::move(pair)) {}

  std::size_t added_tokens(bool is_pair) const override {
    std::size_t n = 0;
    // Sequence pieces have an empty `special`, so they add 0 with no check of the kind. [CLS] A
    // [SEP], with one id per special token, gives 1 + 0 + 1 = 2.
    for (const auto& piece : is_pair ? pair_ : single_) n += piece.special.size();
    return n;
  }

  void process(std::vector<TokenIds>& sequences, bool add_special_tokens) const override {
    const bool is_pair = sequences.size() > 1;
    TokenIds out;
    for (const auto& piece : is_pair ? pair_ : single_) {
      if (piece.is_sequence) {
        // Index 1 is used just when a second sequence exists. A piece naming B in the single
        // template therefore takes sequence 0 instead of reading past the end.
        append(out, sequences[piece.second && is_pair ? 1 : 0], piece.type_id);
      } else if (add_special_tokens) {
        for (uint32_t id : piece.special) append_special(out, id, piece.type_id);
      }
    }
    sequences.assign(1, std::move(out));
  }

 private:
  std::vector<TemplatePiece> single_, pair_;
};

// cls A sep, and for a pair cls A sep B sep (Bert) or cls A sep sep B sep (Roberta).
class ClsSepProcessing final : public PostProcessor {
 public:
  ClsSepProcessing(uint32_t cls, uint32_t sep, bool double_sep, uint32_t second_type_id)
      : cls_(cls), sep_(sep), double_sep_(double_sep), second_type_id_(second_type_id) {}

  // A Bert pair has one cls and two seps, 3 in all, and `double_sep_` adds a fourth. A single
  // sequence has one cls and one sep.
  std::size_t added_tokens(bool is_pair) const override { return is_pair ? (double_sep_ ? 4 : 3) : 2; }

  void process(std::vector<TokenIds>& sequences, bool add_special_tokens) const override {
    // A pair stays as two entries here, with the type ids they came with.
    if (!add_special_tokens) return;
    TokenIds out;
    // The type id is 0 up to and including the first sep, then `second_type_id_` applies. With
    // Bert's 1, two tokens in A and one in B give type ids 0 0 0 0 1 1.
    append_special(out, cls_, 0);
    append(out, sequences[0], 0);
    append_special(out, sep_, 0);
    if (sequences.size() > 1) {
      if (double_sep_) append_special(out, sep_, second_type_id_);
      append(out, sequences[1], second_type_id_);
      append_special(out, sep_, second_type_id_);
    }
    sequences.assign(1, std::move(out));
  }

 private:
  uint32_t cls_, sep_;
  bool double_sep_;
  uint32_t second_type_id_;
};

// Changes only offsets, which this tokenizer does not report.
class ByteLevelProcessing final : public PostProcessor {
 public:
  std::size_t added_tokens(bool) const override { return 0; }
  void process(std::vector<TokenIds>&, bool) const override {}
};

class SequencePostProcessor final : public PostProcessor {
 public:
  explicit SequencePostProcessor(std::vector<std::unique_ptr<PostProcessor>> steps) : steps_(std::move(steps)) {}
  std::size_t added_tokens(bool is_pair) const override {
    std::size_t n = 0;
    for (const auto& step : steps_) n += step->added_tokens(is_pair);
    return n;
  }
  void process(std::vector<TokenIds>& sequences, bool add_special_tokens) const override {
    // The steps share one vector. After a step has merged a pair, later steps see one sequence and
    // take their single-sequence path.
    for (const auto& step : steps_) step->process(sequences, add_special_tokens);
  }

 private:
  std::vector<std::unique_ptr<PostProcessor>> steps_;
};

// ["[SEP]", 102]
uint32_t token_id_of(const nlohmann::json& spec, const std::string& component, const std::string& field) {
  const nlohmann::json* value = find_field(spec, field);
  // The size is tested before the elements are read. The token text must be a string but is
  // otherwise ignored: the id is used as given, with no vocabulary lookup.
  if (!value || !value->is_array() || value->size() != 2 || !(*value)[0].is_string() ||
      !(*value)[1].is_number_unsigned()) {
    fail_field(component, field, "a [token, id] pair");
  }
  return (*value)[1].get<uint32_t>();
}

// Turns a list such as [{"Sequence": {"id": "B", "type_id": 1}}] into pieces, here {true, true,
// {}, 1}. A missing list is an error, so a TemplateProcessing description needs both "single" and
// "pair".
std::vector<TemplatePiece> parse_template(const nlohmann::json& spec, const std::string& field,
                                          const std::map<std::string, std::vector<uint32_t>>& specials) {
  const std::string component = "TemplateProcessing";
  const nlohmann::json* list = find_field(spec, field);
  if (!list || !list->is_array()) fail_field(component, field, "a list of template pieces");
  std::vector<TemplatePiece> pieces;
  for (const auto& item : *list) {
    if (!item.is_object() || item.size() != 1) fail_field(component, field, "a list of template pieces");
    const std::string kind = item.begin().key();
    const nlohmann::json& body = item.begin().value();
    // operator[] on a const object requires the key to exist, so contains must come first.
    if (!body.is_object() || !body.contains("id") || !body["id"].is_string()) {
      fail_field(component, field, "a list of template pieces");
    }
    const std::string id = body["id"].get<std::string>();
    const auto type_id = field_or<uint32_t>(body, component, "type_id", 0);
    if (kind == "Sequence") {
      if (id != "A" && id != "B") fail_field(component, field, "made of sequences A and B");
      pieces.push_back({true, id == "B", {}, type_id});
    } else if (kind == "SpecialToken") {
      auto it = specials.find(id);
      if (it == specials.end()) {
        throw Error("TemplateProcessing: the special token \"" + id + "\" is not in \"special_tokens\"",
                    ErrorKind::InvalidData);
      }
      // The ids are copied, so the pieces do not depend on `specials`, which is gone once
      // make_post_processor returns.
      pieces.push_back({false, false, it->second, type_id});
    } else {
      fail_field(component, field, "a list of Sequence and SpecialToken pieces");
    }
  }
  return pieces;
}

}  // namespace

std::unique_ptr<PostProcessor> make_post_processor(const nlohmann::json& spec) {
  const std::string type = type_of(spec, "post_processor");
  if (type == "TemplateProcessing") {
    std::map<std::string, std::vector<uint32_t>> specials;
    // The table may be missing; that fails later if a template has a SpecialToken piece. It must
    // be complete before parse_template looks names up in it.
    if (const nlohmann::json* table = find_field(spec, "special_tokens")) {
      if (!table->is_object()) fail_field(type, "special_tokens", "an object");
      for (const auto& [name, entry] : table->items()) {
        const nlohmann::json* ids = entry.is_object() ? find_field(entry, "ids") : nullptr;
        if (!ids || !ids->is_array()) fail_field(type, "special_tokens", "an object of {id, ids, tokens}");
        std::vector<uint32_t> values;
        for (const auto& id : *ids) {
          if (!id.is_number_unsigned()) fail_field(type, "special_tokens", "an object of {id, ids, tokens}");
          values.push_back(id.get<uint32_t>());
        }
        specials.emplace(name, std::move(values));
      }
    }
    return std::make_unique<TemplateProcessing>(parse_template(spec, "single", specials),
                                                parse_template(spec, "pair", specials));
  }
  if (type == "BertProcessing") {
    return std::make_unique<ClsSepProcessing>(token_id_of(spec, type, "cls"), token_id_of(spec, type, "sep"), false, 1);
  }
  if (type == "RobertaProcessing") {
    return std::make_unique<ClsSepProcessing>(token_id_of(spec, type, "cls"), token_id_of(spec, type, "sep"), true, 1);
  }
  if (type == "ByteLevel") return std::make_unique<ByteLevelProcessing>();
  if (type == "Sequence") {
    const nlohmann::json* list = find_field(spec, "processors");
    if (!list || !list->is_array()) fail_field(type, "processors", "a list");
    std::vector<std::unique_ptr<PostProcessor>> steps;
    for (const auto& step : *list) steps.push_back(make_post_processor(step));
    return std::make_unique<SequencePostProcessor>(std::move(steps));
  }
  fail_unknown_type("post_processor", type);
}

}  // namespace corvane::tokenization
