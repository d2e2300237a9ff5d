/*
 * Builds a tokenizer from its JSON description and turns texts into token ids, type ids and an
 * attention mask. A text is first split around the added tokens; the segments in between go
 * through the pre-tokenizer and the model. The resulting sequences are truncated, given to the
 * post-processor and joined into one Encoding. Padding comes last, in the public encode methods,
 * because it may depend on the whole batch.
 */
#include "corvane/tokenizer.h"

#include <tbb/parallel_for.h>

#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "added_vocabulary.h"
#include "corvane/error.h"
#include "json_fields.h"
#include "model.h"
#include "normalizer.h"
#include "post_processor.h"
#include "pre_tokenizer.h"
#include "truncation.h"
#include "unicode.h"

namespace corvane {

using namespace tokenization;

// A null normalizer, pre_tokenizer or post_processor means that the step is not configured;
// from_json guarantees a model. Encoding only reads this state, and the batch methods do so from
// several TBB threads at once without a lock, so the setters and add_special_tokens must not run
// at the same time.
struct Tokenizer::Impl {
  std::unique_ptr<Normalizer> normalizer;
  std::unique_ptr<PreTokenizer> pre_tokenizer;
  std::unique_ptr<Model> model;
  std::unique_ptr<PostProcessor> post_processor;
  AddedVocabulary added;
  std::optional<PaddingParams> padding;
  std::optional<TruncationParams> truncation;

  // Stops once `limit` tokens are out: what follows would be cut anyway.
  TokenIds encode_sequence(std::string_view text, uint32_t type_id, std::size_t limit) const;
  Encoding encode(std::string_view first, const std::optional<std::string_view>& second, bool add_special) const;
};

namespace {

// A missing or null section gives nullptr, which the caller may accept or, as from_json does for
// the model, reject. Errors from the factory are wrapped so that the message names the section.
template <typename T>
std::unique_ptr<T> optional_component(const nlohmann::json& root, const char* section,
                                      std::unique_ptr<T> (*make)(const nlohmann::json&)) {
  auto it = root.find(section);
  if (it == root.end() || it->is_null()) return nullptr;
  try {
    return make(*it);
  } catch (const Error& error) {
    throw Error(std::string("Invalid ") + section, error);
  }
}

// A missing direction counts as Right. There is no return after fail_field, so this relies on that
// call not coming back.
Direction parse_direction(const nlohmann::json& spec, const char* component) {
  const std::string name = field_or<std::string>(spec, component, "direction", "Right");
  if (name == "Right") return Direction::Right;
  if (name == "Left") return Direction::Left;
  fail_field(component, "direction", "Left or Right");
}

std::optional<TruncationParams> parse_truncation(const nlohmann::json& root) {
  const nlohmann::json* spec = find_field(root, "truncation");
  if (!spec) return std::nullopt;
  const char* component = "truncation";
  if (!spec->is_object()) fail_field("tokenizer", component, "an object or null");
  TruncationParams params;
  // The fallback is the value TruncationParams starts with, so a description without a length
  // keeps that default.
  params.max_length = field_or<std::size_t>(*spec, component, "max_length", params.max_length);
  params.stride = field_or<std::size_t>(*spec, component, "stride", 0);
  params.direction = parse_direction(*spec, component);
  const std::string strategy = field_or<std::string>(*spec, component, "strategy", "LongestFirst");
  if (strategy == "LongestFirst") {
    params.strategy = TruncationStrategy::LongestFirst;
  } else if (strategy == "OnlyFirst") {
    params.strategy = TruncationStrategy::OnlyFirst;
  } else if (strategy == "OnlySecond") {
    params.strategy = TruncationStrategy::OnlySecond;
  } else {
    fail_field(component, "strategy", "LongestFirst, OnlyFirst or OnlySecond");
  }
  return params;
}

std::optional<PaddingParams> parse_padding(const nlohmann::json& root) {
  const nlohmann::json* spec = find_field(root, "padding");
  if (!spec) return std::nullopt;
  const char* component = "padding";
  if (!spec->is_object()) fail_field("tokenizer", component, "an object or null");
  PaddingParams params;
  // Two forms are accepted: the text "BatchLongest", or an object such as {"Fixed": 128}, which
  // sets fixed_length to 128. The unsigned check turns away negative and fractional lengths.
  // Without the field, the default strategy of PaddingParams stays.
  if (const nlohmann::json* strategy = find_field(*spec, "strategy")) {
    if (strategy->is_string() && strategy->get<std::string>() == "BatchLongest") {
      params.strategy = PaddingStrategy::BatchLongest;
    } else if (strategy->is_object() && strategy->contains("Fixed") && (*strategy)["Fixed"].is_number_unsigned()) {
      params.strategy = PaddingStrategy::Fixed;
      params.fixed_length = (*strategy)["Fixed"].get<std::size_t>();
    } else {
      fail_field(component, "strategy", "\"BatchLongest\" or {\"Fixed\": length}");
    }
  }
  params.direction = parse_direction(*spec, component);
  // Set only when the field is there, so that an absent field stays nullopt instead of becoming a
  // multiple of 0.
  if (find_field(*spec, "pad_to_multiple_of")) {
    params.pad_to_multiple_of = field_or<std::size_t>(*spec, component, "pad_to_multiple_of", 0);
  }
  params.pad_id = field_or<uint32_t>(*spec, component, "pad_id", 0);
  params.pad_type_id = field_or<uint32_t>(*spec, component, "pad_type_id", 0);
  params.pad_token = field_or<std::string>(*spec, component, "pad_token", params.pad_token);
  return params;
}

// Needs the finished normalizer, which is passed along with each token. The index is not rebuilt
// here; the caller does that once after the whole list is in.
void read_added_tokens(const nlohmann::json& root, const Normalizer* normalizer, AddedVocabulary& added) {
  const nlohmann::json* list = find_field(root, "added_tokens");
  if (!list) return;
  const char* component = "added_tokens";
  if (!list->is_array()) fail_field("tokenizer", component, "a list");
  for (const auto& item : *list) {
    if (!item.is_object()) fail_field("tokenizer", component, "a list of token objects");
    AddedToken token;
    token.content = required_field<std::string>(item, component, "content");
    token.single_word = field_or(item, component, "single_word", false);
    token.lstrip = field_or(item, component, "lstrip", false);
    token.rstrip = field_or(item, component, "rstrip", false);
    // Unlike the other flags, this one is true when absent.
    token.normalized = field_or(item, component, "normalized", true);
    token.special = field_or(item, component, "special", false);
    added.add(token, required_field<uint32_t>(item, component, "id"), normalizer);
  }
}

}  // namespace

// The limit is checked between segments and between pieces, not inside the model call, so the
// result can overshoot: with a limit of 5 and 4 ids out, a piece of 3 tokens gives 7. The caller's
// truncation removes the surplus. A limit of 0 yields an empty sequence.
TokenIds Tokenizer::Impl::encode_sequence(std::string_view text, uint32_t type_id, std::size_t limit) const {
  TokenIds out;
  thread_local std::vector<Piece> pieces;  // kept per thread, like the pre-tokenizers' buffers
  reset_scratch(pieces);
  for (auto& segment : added.split(text, normalizer.get())) {
    if (out.ids.size() >= limit) break;
    // An added token already has its id and bypasses both the pre-tokenizer and the model.
    if (segment.id) {
      out.ids.push_back(*segment.id);
      continue;
    }
    // The buffer is shared by all segments; without clearing it, the pieces of the previous
    // segment would be tokenized again.
    pieces.clear();
    pieces.push_back({std::move(segment.text), segment.at_start});
    if (pre_tokenizer) pre_tokenizer->pre_tokenize(pieces);
    for (const auto& piece : pieces) {
      if (out.ids.size() >= limit) break;
      if (!piece.text.empty()) model->tokenize(piece.text, out.ids);
    }
  }
  // Assigned at the end, in one go, so that ids and type_ids have the same length whichever way
  // the loop ended.
  out.type_ids.assign(out.ids.size(), type_id);
  return out;
}

Encoding Tokenizer::Impl::encode(std::string_view first, const std::optional<std::string_view>& second,
                                 bool add_special) const {
  const bool is_pair = second.has_value();
  // Room for the tokens the post-processor will add, which depends on whether there is a second
  // text. It is 0 when special tokens are not wanted.
  const std::size_t reserved = add_special && post_processor ? post_processor->added_tokens(is_pair) : 0;
  // A single text cut on the right keeps only its first tokens, so encoding can stop there.
  std::size_t limit = std::numeric_limits<std::size_t>::max();
  // With a max_length of 512 and 2 reserved tokens, encoding may stop at 510. The comparison keeps
  // the unsigned subtraction from wrapping when the reserve is as large as the maximum. Pairs get
  // no limit, since what each text may keep can depend on the length of the other; a cut on the
  // left needs the last tokens, so the text must be encoded to its end.
  if (truncation && !is_pair && truncation->direction == Direction::Right) {
    limit = truncation->max_length > reserved ? truncation->max_length - reserved : 0;
  }
  // The repaired copy is a temporary that lives until encode_sequence returns. That is long
  // enough, because the result holds ids and no views into the text.
  auto sequence = [&](std::string_view text, uint32_t type_id) {
    return is_valid_utf8(text) ? encode_sequence(text, type_id, limit)
                               : encode_sequence(to_valid_utf8(text), type_id, limit);
  };
  std::vector<TokenIds> sequences;
  sequences.push_back(sequence(first, 0));
  if (second) sequences.push_back(sequence(*second, 1));
  // Truncation must come before the post-processor: it leaves the reserved room, which the special
  // tokens then fill without being cut off themselves.
  if (truncation) truncate(sequences, *truncation, reserved);
  if (post_processor) post_processor->process(sequences, add_special);
  Encoding encoding;
  for (auto& part : sequences) {
    encoding.ids.insert(encoding.ids.end(), part.ids.begin(), part.ids.end());
    encoding.type_ids.insert(encoding.type_ids.end(), part.type_ids.begin(), part.type_ids.end());
  }
  // Everything up to this point is real content, hence all ones; padding is applied later by the
  // callers.
  encoding.attention_mask.assign(encoding.ids.size(), 1);
  return encoding;
}

// The special members are defined here because destroying a unique_ptr<Impl> needs the complete
// Impl, which only this source file has. A moved-from Tokenizer holds a null impl_ and may only be
// assigned to or destroyed.
Tokenizer::Tokenizer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Tokenizer::Tokenizer(Tokenizer&&) noexcept = default;
Tokenizer& Tokenizer::operator=(Tokenizer&&) noexcept = default;
Tokenizer::~Tokenizer() = default;

Tokenizer Tokenizer::from_json(std::string_view json) {
  nlohmann::json root;
  try {
    root = nlohmann::json::parse(json);
  } catch (const nlohmann::json::exception& error) {
    throw Error(std::string("Invalid tokenizer description: ") + error.what(), ErrorKind::InvalidData);
  }
  if (!root.is_object()) throw Error("Invalid tokenizer description: not a JSON object", ErrorKind::InvalidData);
  auto impl = std::make_unique<Impl>();
  // The normalizer has to exist before read_added_tokens below, which takes a pointer to it.
  impl->normalizer = optional_component(root, "normalizer", &make_normalizer);
  impl->pre_tokenizer = optional_component(root, "pre_tokenizer", &make_pre_tokenizer);
  impl->model = optional_component(root, "model", &make_model);
  if (!impl->model) throw Error("Invalid tokenizer description: no model", ErrorKind::InvalidData);
  impl->post_processor = optional_component(root, "post_processor", &make_post_processor);
  try {
    impl->truncation = parse_truncation(root);
    impl->padding = parse_padding(root);
    read_added_tokens(root, impl->normalizer.get(), impl->added);
  } catch (const Error& error) {
    throw Error("Invalid tokenizer description", error);
  }
  // Must follow the last add, so that the index covers every token read from the description.
  impl->added.rebuild_index();
  return Tokenizer(std::move(impl));
}

Tokenizer Tokenizer::from_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error("Cannot open " + path.string());
  std::ostringstream text;
  // An empty file leaves the text empty, which from_json rejects as invalid JSON.
  text << in.rdbuf();
  if (in.bad()) throw Error("Cannot read " + path.string());
  try {
    return from_json(text.str());
  } catch (const Error& error) {
    throw Error("Cannot load the tokenizer " + path.string(), error);
  }
}

// Replaces whatever the description configured; nullopt turns padding off.
void Tokenizer::set_padding(std::optional<PaddingParams> padding) {
  impl_->padding = std::move(padding);
}
void Tokenizer::set_truncation(std::optional<TruncationParams> truncation) {
  impl_->truncation = truncation;
}
const std::optional<PaddingParams>& Tokenizer::padding() const {
  return impl_->padding;
}
const std::optional<TruncationParams>& Tokenizer::truncation() const {
  return impl_->truncation;
}

// Empty contents and tokens already added are skipped, so an existing added token keeps its flags
// and id. The loop works on copies, which leaves the caller's tokens untouched when special is
// set.
void Tokenizer::add_special_tokens(std::span<const AddedToken> tokens) {
  for (AddedToken token : tokens) {
    if (token.content.empty() || impl_->added.contains(token.content)) continue;
    token.special = true;
    uint32_t id = 0;
    // A token the model knows keeps the model's id. Otherwise it gets the first id above both
    // vocabularies: with a model of 100 tokens and a highest added id of 104 the new id is 105,
    // while a highest added id of 7 gives 100.
    if (auto known = impl_->model->vocab().find(token.content)) {
      id = *known;
    } else {
      const auto model_size = static_cast<uint32_t>(impl_->model->vocab().size());
      auto max_added = impl_->added.max_id();
      id = max_added && *max_added >= model_size ? *max_added + 1 : model_size;
    }
    impl_->added.add(token, id, impl_->normalizer.get());
  }
  impl_->added.rebuild_index();
}

// A single text is treated as a batch of one so that pad can be shared with the batch methods. The
// explicit move avoids a copy, since an element of a local vector is not moved on return by
// itself.
Encoding Tokenizer::encode(std::string_view text, bool add_special_tokens) const {
  std::vector<Encoding> batch{impl_->encode(text, std::nullopt, add_special_tokens)};
  if (impl_->padding) pad(batch, *impl_->padding);
  return std::move(batch[0]);
}

Encoding Tokenizer::encode_pair(std::string_view first, std::string_view second, bool add_special_tokens) const {
  std::vector<Encoding> batch{impl_->encode(first, second, add_special_tokens)};
  if (impl_->padding) pad(batch, *impl_->padding);
  return std::move(batch[0]);
}

// The results are sized up front and each task writes only its own slot, so no lock is needed and
// the input order is kept. If a task throws, TBB passes the exception on to the calling thread.
// Padding waits for the loop to end, because the longest encoding is known only then.
std::vector<Encoding> Tokenizer::encode_batch(std::span<const std::string> texts, bool add_special_tokens) const {
  std::vector<Encoding> batch(texts.size());
  tbb::parallel_for(std::size_t{0}, texts.size(),
                    [&](std::size_t i) { batch[i] = impl_->encode(texts[i], std::nullopt, add_special_tokens); });
  if (impl_->padding) pad(batch, *impl_->padding);
  return batch;
}

std::vector<Encoding> Tokenizer::encode_pair_batch(std::span<const std::pair<std::string, std::string>> pairs,
                                                   bool add_special_tokens) const {
  std::vector<Encoding> batch(pairs.size());
  tbb::parallel_for(std::size_t{0}, pairs.size(), [&](std::size_t i) {
    batch[i] = impl_->encode(pairs[i].first, pairs[i].second, add_special_tokens);
  });
  // Each pair is already joined into one encoding, so padding applies to the pair as a whole and
  // not to its two texts.
  if (impl_->padding) pad(batch, *impl_->padding);
  return batch;
}

// Added tokens take precedence over the model's vocabulary; id_to_token asks in the same order.
std::optional<uint32_t> Tokenizer::token_to_id(std::string_view token) const {
  if (auto id = impl_->added.find(token)) return id;
  return impl_->model->vocab().find(token);
}

std::optional<std::string> Tokenizer::id_to_token(uint32_t id) const {
  if (auto token = impl_->added.token(id)) return token;
  return impl_->model->vocab().token(id);
}

std::size_t Tokenizer::vocab_size() const {
  std::size_t size = impl_->model->vocab().size();
  // Added tokens outside the model's vocabulary extend it.
  if (auto max = impl_->added.max_id(); max && *max >= size) size = std::size_t{*max} + 1;
  return size;
}

}  // namespace corvane
