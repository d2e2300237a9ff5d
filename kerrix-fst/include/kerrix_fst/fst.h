// Reading a transducer in place from its bytes: exact lookup, ordered streams between
// bounds (optionally steered by an automaton) and the union of several streams.
//
//   Fst fst = Fst::open(std::move(bytes));          // throws FstError ApiVersion / Format
//   std::optional<uint64_t> v = fst.get("b");       // 300
//   Stream s = fst.range().ge("b").lt("c").into_stream();
//   while (auto item = s.next()) use(item->first, item->second);
//
// Every read is bounds-checked: corrupt node data throws FstError Corrupt, never reads
// outside the bytes. An Fst is immutable and may be shared between threads; a stream
// belongs to one thread and borrows its Fst (and automaton), which must outlive it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kerrix_fst/error.h"

namespace kerrix_fst {

// Steers a stream: keys are produced only when the state after their bytes matches.
class Automaton {
 public:
  virtual ~Automaton() = default;
  [[nodiscard]] virtual uint64_t start() const = 0;
  [[nodiscard]] virtual uint64_t accept(uint64_t state, uint8_t byte) const = 0;
  [[nodiscard]] virtual bool is_match(uint64_t state) const = 0;
  // False when no extension of a key in this state can match.
  [[nodiscard]] virtual bool can_match(uint64_t /*state*/) const { return true; }
};

struct FstMeta {
  uint64_t version = 0;
  uint64_t root_addr = 0;
  uint64_t type = 0;
  uint64_t len = 0;
};

class Fst;

// A decoded node, as readers walk them.
struct FstNode {
  uint64_t addr = 0;
  enum class Kind : uint8_t { EmptyFinal, OneNext, One, Any } kind = Kind::EmptyFinal;
  uint32_t count = 0;  // transitions
  uint8_t tsize = 0;
  uint8_t osize = 0;
  bool is_final = false;
  bool has_index = false;
  uint64_t final_output = 0;
  uint64_t start = 0;       // first byte
  uint64_t inputs_end = 0;  // I of any-transitions nodes
  // The single transition of one-transition nodes.
  uint8_t input = 0;
  uint64_t output = 0;
  uint64_t target = 0;
};

class Stream {
 public:
  // The next (key, output) in increasing key order; the key view stays valid until the
  // next call.
  [[nodiscard]] std::optional<std::pair<std::string_view, uint64_t>> next();

 private:
  friend class StreamBuilder;
  struct Frame {
    FstNode node;
    uint32_t next = 0;
    uint64_t output = 0;
    uint64_t state = 0;
    bool done = false;
  };
  struct Bound {
    enum class Kind { Unbounded, Included, Excluded } kind = Kind::Unbounded;
    std::string key;
  };
  Stream(const Fst& fst, const Automaton& automaton, Bound lower, Bound upper);
  [[nodiscard]] bool exceeds_upper() const;

  const Fst* fst_;
  const Automaton* automaton_;
  Bound upper_;
  std::vector<Frame> stack_;
  std::string key_;
  std::optional<uint64_t> empty_output_;
  bool ended_ = false;
};

class StreamBuilder {
 public:
  StreamBuilder& ge(std::string_view key) { return set(lower_, Stream::Bound::Kind::Included, key); }
  StreamBuilder& gt(std::string_view key) { return set(lower_, Stream::Bound::Kind::Excluded, key); }
  StreamBuilder& le(std::string_view key) { return set(upper_, Stream::Bound::Kind::Included, key); }
  StreamBuilder& lt(std::string_view key) { return set(upper_, Stream::Bound::Kind::Excluded, key); }
  // The automaton must outlive the stream.
  StreamBuilder& with_automaton(const Automaton& automaton) {
    automaton_ = &automaton;
    return *this;
  }
  [[nodiscard]] Stream into_stream() const;

 private:
  friend class Fst;
  explicit StreamBuilder(const Fst& fst) : fst_(&fst) {}
  StreamBuilder& set(Stream::Bound& bound, Stream::Bound::Kind kind, std::string_view key) {
    bound = {kind, std::string(key)};
    return *this;
  }
  const Fst* fst_;
  const Automaton* automaton_ = nullptr;
  Stream::Bound lower_;
  Stream::Bound upper_;
};

class Fst {
 public:
  // Keeps `owner` alive for as long as the Fst; `bytes` must lie inside it.
  [[nodiscard]] static Fst open(std::shared_ptr<const void> owner, std::span<const uint8_t> bytes);
  [[nodiscard]] static Fst open(std::vector<uint8_t> bytes);

  [[nodiscard]] std::optional<uint64_t> get(std::string_view key) const;
  [[nodiscard]] const FstMeta& meta() const { return meta_; }
  [[nodiscard]] uint64_t len() const { return meta_.len; }
  [[nodiscard]] std::optional<uint64_t> empty_final_output() const;
  [[nodiscard]] std::span<const uint8_t> as_bytes() const { return data_; }
  [[nodiscard]] StreamBuilder range() const { return StreamBuilder(*this); }
  [[nodiscard]] Stream stream() const { return range().into_stream(); }

  using Node = FstNode;
  struct Transition {
    uint8_t input;
    uint64_t output;
    uint64_t target;
  };
  [[nodiscard]] Node node(uint64_t addr) const;
  [[nodiscard]] Transition transition(const Node& node, uint32_t i) const;
  // The number of the transition on `byte`, if any.
  [[nodiscard]] std::optional<uint32_t> find_input(const Node& node, uint8_t byte) const;

 private:
  Fst(std::shared_ptr<const void> owner, std::span<const uint8_t> bytes, FstMeta meta)
      : owner_(std::move(owner)), data_(bytes), meta_(meta) {}
  [[nodiscard]] uint64_t read_packed(uint64_t offset, uint8_t n) const;
  [[nodiscard]] uint8_t byte_at(uint64_t offset) const;
  [[nodiscard]] uint64_t target_of(uint64_t start, uint64_t delta) const;

  std::shared_ptr<const void> owner_;
  std::span<const uint8_t> data_;
  FstMeta meta_;
};

// Union of several streams: each distinct key once, in increasing order, with the
// (stream number, output) pairs of the streams holding it, in ascending output order.
class StreamUnion {
 public:
  explicit StreamUnion(std::vector<Stream> streams);
  [[nodiscard]] std::optional<std::pair<std::string_view, std::vector<std::pair<size_t, uint64_t>>>> next();

 private:
  struct Slot {
    std::string key;
    size_t index;
    uint64_t output;
  };
  void refill(Slot slot);
  std::vector<Stream> streams_;
  std::vector<Slot> heap_;
  std::string current_;
  std::vector<Slot> to_refill_;
};

}  // namespace kerrix_fst
