/*
 * Reads a transducer straight from its bytes, decoding a node only when a walk reaches it. A
 * node's address is that of its last byte, and decoding runs downwards from there. Every
 * transition leads to a lower address, so a walk ends even on damaged data. Lookups and streams
 * both add the outputs along a path to the final output of its last node. Streams keep their path
 * on a stack, and a union merges several streams through a heap.
 */
#include "kerrix_fst/fst.h"

#include <algorithm>

#include "common_inputs.h"

namespace kerrix_fst {

namespace {

// The caller must know that eight bytes follow offset. Each byte is widened before the shift,
// since shifting an int that far would be undefined.
uint64_t read_u64_le(std::span<const uint8_t> bytes, size_t offset) {
  uint64_t v = 0;
  for (size_t i = 0; i < 8; ++i) v |= uint64_t{bytes[offset + i]} << (8 * i);
  return v;
}

// a − b, refusing to go below zero.
uint64_t sub(uint64_t a, uint64_t b) {
  // Without this the unsigned difference would wrap to a huge offset, and most callers index data_
  // with the result unchecked.
  if (b > a) throw FstError::corrupt("node offset before the start of the data");
  return a - b;
}

class AlwaysMatch final : public Automaton {
 public:
  [[nodiscard]] uint64_t start() const override { return 0; }
  [[nodiscard]] uint64_t accept(uint64_t, uint8_t) const override { return 0; }
  [[nodiscard]] bool is_match(uint64_t) const override { return true; }
};

// A Stream keeps the address of its automaton, so the default one needs static lifetime.
const AlwaysMatch kAlwaysMatch;

}  // namespace

// The bytes move to the heap first, and the view is taken before owner is moved from.
Fst Fst::open(std::vector<uint8_t> bytes) {
  auto owner = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
  std::span<const uint8_t> view(*owner);
  return open(std::move(owner), view);
}

Fst Fst::open(std::shared_ptr<const void> owner, std::span<const uint8_t> bytes) {
  // Version and type fill the first 16 bytes, key count and root address the last 16, so 32 is the
  // least size. Damage between them shows only when a node is decoded.
  if (bytes.size() < 32) throw FstError::format();
  FstMeta meta;
  meta.version = read_u64_le(bytes, 0);
  if (meta.version != 1 && meta.version != 2) throw FstError::api_version(2, meta.version);
  meta.type = read_u64_le(bytes, 8);
  meta.root_addr = read_u64_le(bytes, bytes.size() - 8);
  meta.len = read_u64_le(bytes, bytes.size() - 16);
  // Root address 0 means that no node was written, so header and footer must be all there is.
  if (meta.root_addr == 0 && bytes.size() != 32) throw FstError::format();
  return Fst(std::move(owner), bytes, meta);
}

uint8_t Fst::byte_at(uint64_t offset) const {
  if (offset >= data_.size()) throw FstError::corrupt("node offset past the end of the data");
  return data_[offset];
}

uint64_t Fst::read_packed(uint64_t offset, uint8_t n) const {
  // Sizes come from four bits and can reach 15, but a shift by 64 or more is undefined. The caller
  // answers for offset + n lying within the data; n = 0 gives 0.
  if (n > 8) throw FstError::corrupt("packed value outside the data");
  uint64_t v = 0;
  for (uint8_t i = 0; i < n; ++i) v |= uint64_t{data_[offset + i]} << (8 * i);
  return v;
}

// Distances count back from the node's lowest byte. Distance 0 can't name another node, so it
// stands for address 0, the empty final node, which has no bytes.
uint64_t Fst::target_of(uint64_t start, uint64_t delta) const {
  return delta == 0 ? 0 : sub(start, delta);
}

// The top two bits of the state byte choose the layout; the low six hold an input code or a
// transition count, with 0 meaning that the value is stored in the byte below.
Fst::Node Fst::node(uint64_t addr) const {
  Node node;
  node.addr = addr;
  if (addr == 0) {
    node.is_final = true;
    return node;
  }
  // Every later offset lies between 0 (sub checks) and addr, so only addr is checked.
  uint8_t state = byte_at(addr);
  uint8_t code = state & 0x3F;
  switch (state >> 6) {
    case 3: {
      node.kind = Node::Kind::OneNext;
      node.count = 1;
      node.start = code == 0 ? sub(addr, 1) : addr;
      node.input = code == 0 ? data_[node.start] : internal::input_of_code(code);
      // The target ends right below this node, so no distance is stored. With bytes 5A C0 at 19
      // and 20, start is 19, the input is 5A and the target is 18.
      node.target = sub(node.start, 1);
      return node;
    }
    case 2: {
      node.kind = Node::Kind::One;
      node.count = 1;
      // k is 1 when the input takes a byte of its own, which pushes the sizes byte and everything
      // below it down by one.
      uint64_t k = code == 0 ? 1 : 0;
      node.input = code == 0 ? data_[sub(addr, 1)] : internal::input_of_code(code);
      uint8_t sizes = data_[sub(addr, 1 + k)];
      node.tsize = sizes >> 4;
      node.osize = sizes & 0x0F;
      uint64_t delta_at = sub(addr, 1 + k + node.tsize);
      node.start = sub(delta_at, node.osize);
      node.output = read_packed(node.start, node.osize);
      node.target = target_of(node.start, read_packed(delta_at, node.tsize));
      return node;
    }
    default: {
      node.kind = Node::Kind::Any;
      node.is_final = (state & 0x40) != 0;
      uint64_t sizes_at = sub(addr, 1);
      node.count = code;
      if (code == 0) {
        uint8_t count = data_[sizes_at];
        // 256 doesn't fit in a byte and is stored as 1, which is free because a count of 1 fits in
        // the state byte.
        node.count = count == 1 ? 256 : count;
        sizes_at = sub(addr, 2);
      }
      uint8_t sizes = data_[sizes_at];
      node.tsize = sizes >> 4;
      node.osize = sizes & 0x0F;
      node.has_index = node.count > 32 && meta_.version >= 2;
      // A version 2 node with more than 32 transitions has a 256-byte table between its inputs and
      // its sizes byte.
      node.inputs_end = node.has_index ? sub(sizes_at, 256) : sizes_at;
      uint64_t n = node.count;
      // Upwards from start lie the final output, the outputs, the distances and the inputs.
      // Subtracting the whole length at once proves that the block lies in the data, so transition
      // and find_input can index it directly.
      node.start = sub(node.inputs_end, n + n * node.tsize + n * node.osize + (node.is_final ? node.osize : 0));
      if (node.is_final && node.osize > 0) node.final_output = read_packed(node.start, node.osize);
      return node;
    }
  }
}

// Inputs, distances and outputs are each stored in reverse, transition 0 highest. With inputs_end
// 24, two transitions, tsize 1 and osize 2, transition 0 has its input at 23, distance at 21 and
// output at 18; transition 1 has them at 22, 20 and 16.
Fst::Transition Fst::transition(const Node& node, uint32_t i) const {
  if (node.kind != Node::Kind::Any) return {node.input, node.output, node.target};
  // The node's bytes, [start, inputs_end), lie in the data (`node` checked them).
  if (i >= node.count) throw FstError::corrupt("transition beyond the node");
  uint64_t n = node.count;
  uint64_t end = node.inputs_end;
  uint8_t input = data_[end - 1 - i];
  uint64_t delta = read_packed(end - n - (uint64_t{i} + 1) * node.tsize, node.tsize);
  uint64_t output =
      node.osize == 0 ? 0 : read_packed(end - n - n * node.tsize - (uint64_t{i} + 1) * node.osize, node.osize);
  return {input, output, target_of(node.start, delta)};
}

std::optional<uint32_t> Fst::find_input(const Node& node, uint8_t byte) const {
  switch (node.kind) {
    case Node::Kind::EmptyFinal: return std::nullopt;
    case Node::Kind::OneNext:
    case Node::Kind::One: return node.input == byte ? std::optional<uint32_t>(0) : std::nullopt;
    case Node::Kind::Any:
      if (node.has_index) {
        uint8_t i = data_[node.inputs_end + byte];  // the index lies between the inputs and the sizes
        // The table maps a byte to its transition number; an entry of count or more means there is
        // none.
        return i < node.count ? std::optional<uint32_t>(i) : std::nullopt;
      }
      for (uint32_t i = 0; i < node.count; ++i) {
        if (data_[node.inputs_end - 1 - i] == byte) return i;
      }
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<uint64_t> Fst::get(std::string_view key) const {
  Node current = node(meta_.root_addr);
  uint64_t sum = 0;
  for (char c : key) {
    auto i = find_input(current, static_cast<uint8_t>(c));
    if (!i) return std::nullopt;
    Transition t = transition(current, *i);
    sum += t.output;
    current = node(t.target);
  }
  // A path can end inside a longer key: with only "ab" and "ac" stored, "a" is followed to the end
  // but isn't a key.
  if (!current.is_final) return std::nullopt;
  return sum + current.final_output;
}

std::optional<uint64_t> Fst::empty_final_output() const {
  if (meta_.root_addr == 0) return 0;
  Node root = node(meta_.root_addr);
  // Single-transition nodes are never final, so only this kind can carry a final output at the
  // root.
  if (root.kind == Node::Kind::Any && root.is_final) return root.final_output;
  return std::nullopt;
}

Stream StreamBuilder::into_stream() const {
  return Stream(*fst_, automaton_ != nullptr ? *automaton_ : kAlwaysMatch, lower_, upper_);
}

// Prepares the stack as if the walk had just passed everything below the lower bound. The stack
// stays one frame deeper than key_, since the root has no byte. The stream holds pointers to the
// Fst and the automaton, so both must outlive it.
Stream::Stream(const Fst& fst, const Automaton& automaton, Bound lower, Bound upper)
    : fst_(&fst), automaton_(&automaton), upper_(std::move(upper)) {
  const uint64_t start = automaton.start();
  bool lower_admits_empty =
      lower.kind == Bound::Kind::Unbounded || (lower.kind == Bound::Kind::Included && lower.key.empty());
  bool upper_admits_empty = upper_.kind != Bound::Kind::Excluded || !upper_.key.empty();
  // The walk reports a key only after taking a transition, so the empty key is worked out here and
  // handed out first.
  if (lower_admits_empty && upper_admits_empty && automaton.is_match(start)) empty_output_ = fst.empty_final_output();
  Fst::Node node = fst.node(fst.meta().root_addr);
  if (lower.kind == Bound::Kind::Unbounded || lower.key.empty()) {
    stack_.push_back({node, 0, 0, start, node.count == 0});
    return;
  }
  uint64_t output = 0;
  uint64_t state = start;
  for (char c : lower.key) {
    auto b = static_cast<uint8_t>(c);
    if (auto t = fst.find_input(node, b)) {
      stack_.push_back({node, *t + 1, output, state, *t + 1 >= node.count});
      key_.push_back(c);
      Fst::Transition tr = fst.transition(node, *t);
      output += tr.output;
      state = automaton.accept(state, b);
      node = fst.node(tr.target);
      continue;
    }
    // The bound leaves the stored keys here. Inputs ascend, so those up to b lead to smaller keys
    // and are skipped. For "bb" among "b", "ba" and "c", nothing is left below 'b' and the walk
    // goes on at 'c'.
    uint32_t next = 0;
    while (next < node.count && fst.transition(node, next).input <= b) ++next;
    stack_.push_back({node, next, output, state, next >= node.count});
    return;
  }
  if (lower.kind == Bound::Kind::Included) {
    // Steps back over the last transition so that next takes it again and can report the bound
    // itself. The key isn't empty here, so a frame exists.
    stack_.back().next -= 1;
    stack_.back().done = false;
    key_.pop_back();
  } else {
    // Starting below the bound's node leaves out the bound but keeps its extensions.
    stack_.push_back({node, 0, output, state, node.count == 0});
  }
}

bool Stream::exceeds_upper() const {
  switch (upper_.kind) {
    case Bound::Kind::Unbounded: return false;
    case Bound::Kind::Included: return key_ > upper_.key;
    case Bound::Kind::Excluded: return key_ >= upper_.key;
  }
  return false;
}

// A key is reported before its extensions and inputs ascend, so keys come in byte order. The
// returned view points into key_ and holds only until the next call.
std::optional<std::pair<std::string_view, uint64_t>> Stream::next() {
  if (ended_) return std::nullopt;
  if (empty_output_) {
    uint64_t output = *empty_output_;
    empty_output_.reset();
    return std::pair{std::string_view{}, output};
  }
  while (!stack_.empty()) {
    Frame frame = stack_.back();
    stack_.pop_back();
    if (frame.done || !automaton_->can_match(frame.state)) {
      // A dropped frame takes along the byte that led to it; the root frame has none.
      if (!stack_.empty() && !key_.empty()) key_.pop_back();
      continue;
    }
    Fst::Transition t = fst_->transition(frame.node, frame.next);
    frame.next += 1;
    frame.done = frame.next >= frame.node.count;
    // The advanced frame goes back under its child, so the walk resumes with the next sibling.
    stack_.push_back(frame);
    key_.push_back(static_cast<char>(t.input));
    Fst::Node child = fst_->node(t.target);
    uint64_t output = frame.output + t.output;
    uint64_t state = automaton_->accept(frame.state, t.input);
    stack_.push_back({child, 0, output, state, child.count == 0});
    // Tested even when the child isn't final: all later keys are larger still, so the whole walk
    // can stop.
    if (exceeds_upper()) {
      stack_.clear();
      break;
    }
    if (child.is_final && automaton_->is_match(state))
      return std::pair{std::string_view(key_), output + child.final_output};
  }
  ended_ = true;
  return std::nullopt;
}

namespace {
// Standard heaps keep the largest element in front; the reversed order brings the smallest key
// there, and among equal keys the smallest output.
bool slot_after(const std::string& ka, uint64_t oa, const std::string& kb, uint64_t ob) {
  return ka != kb ? ka > kb : oa > ob;
}
}  // namespace

StreamUnion::StreamUnion(std::vector<Stream> streams) : streams_(std::move(streams)) {
  for (size_t i = 0; i < streams_.size(); ++i) refill(Slot{std::string(), i, 0});
}

void StreamUnion::refill(Slot slot) {
  auto item = streams_[slot.index].next();
  // An exhausted stream puts no slot back and so drops out of the merge.
  if (!item) return;
  slot.key.assign(item->first);
  slot.output = item->second;
  heap_.push_back(std::move(slot));
  std::push_heap(heap_.begin(), heap_.end(),
                 [](const Slot& a, const Slot& b) { return slot_after(a.key, a.output, b.key, b.output); });
}

std::optional<std::pair<std::string_view, std::vector<std::pair<size_t, uint64_t>>>> StreamUnion::next() {
  auto after = [](const Slot& a, const Slot& b) { return slot_after(a.key, a.output, b.key, b.output); };
  // The slot that supplied the last key is refilled only now. On the first call the list is empty,
  // as the constructor has filled the heap.
  for (auto& slot : to_refill_) refill(std::move(slot));
  to_refill_.clear();
  if (heap_.empty()) return std::nullopt;
  std::pop_heap(heap_.begin(), heap_.end(), after);
  Slot first = std::move(heap_.back());
  heap_.pop_back();
  current_ = first.key;
  std::vector<std::pair<size_t, uint64_t>> outputs{{first.index, first.output}};
  to_refill_.push_back(std::move(first));
  // Gathers the other streams that hold this key, in order of output, not of stream. Refilling
  // inside the loop is fine because a stream's next key is larger.
  while (!heap_.empty() && heap_.front().key == current_) {
    std::pop_heap(heap_.begin(), heap_.end(), after);
    Slot slot = std::move(heap_.back());
    heap_.pop_back();
    outputs.emplace_back(slot.index, slot.output);
    refill(std::move(slot));
  }
  return std::pair{std::string_view(current_), std::move(outputs)};
}

}  // namespace kerrix_fst
