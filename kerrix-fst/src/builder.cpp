/*
 * Builds the transducer back to front, children before parents, in a single pass over sorted keys.
 * unfinished_ holds the path of the latest key, one entry per byte plus the end node. insert
 * shares the common prefix with that path, has compile_from freeze the nodes below it, then
 * appends the new suffix. compile reuses an equal node from the registry or lets write_node append
 * one. A node's address is the offset of its last byte, so each is laid out to be decoded
 * backwards from there.
 */
#include "kerrix_fst/builder.h"

#include "common_inputs.h"
#include "kerrix_common/fatal.h"
#include "kerrix_fst/error.h"

namespace kerrix_fst {

using internal::kCodeOf;
using internal::pack_size;

namespace {

// No node can end at offset 1, because the header takes the first 16 bytes; this leaves the value
// free to mean "none".
constexpr uint64_t kNoAddress = 1;
constexpr size_t kRegistryBuckets = 10'000;

void put_u64(std::vector<uint8_t>& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void put_packed(std::vector<uint8_t>& out, uint64_t v, uint8_t n) {
  // The n < 8 test comes first because shifting a 64-bit value by 64 is undefined.
  if (n < 8 && (v >> (8 * n)) != 0) kerrix_common::fatal("assertion failed: packed value fits its pack size");
  for (uint8_t i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Only picks a registry bucket. compile compares whole nodes afterwards, so a collision cannot
// merge different ones.
uint64_t node_hash(const Builder::Node& node) {
  uint64_t h = 0xCBF29CE484222325;
  auto mix = [&](uint64_t word) { h = (h ^ word) * 0x100000001B3; };
  mix(node.is_final ? 1 : 0);
  mix(node.final_output);
  for (const auto& t : node.transitions) {
    mix(t.input);
    mix(t.output);
    mix(t.target);
  }
  return h;
}

}  // namespace

Builder::Builder() : registry_(kRegistryBuckets) {
  bytes_.reserve(4096);
  put_u64(bytes_, 2);  // version
  put_u64(bytes_, 0);  // type
  unfinished_.reserve(64);
  unfinished_.push_back(Entry{});
}

void Builder::insert(std::string_view key, uint64_t output) {
  if (last_key_) {
    auto order = std::string_view(*last_key_).compare(key);
    if (order == 0) throw FstError::duplicate_key(key);
    if (order > 0) throw FstError::out_of_order(*last_key_, key);
  }
  last_key_ = std::string(key);
  if (key.empty()) {
    // The empty key sorts before all others, so it can only be the first one, and the count is
    // exactly 1.
    num_keys_ = 1;
    unfinished_[0].node.is_final = true;
    unfinished_[0].node.final_output = output;
    return;
  }
  size_t i = 0;
  uint64_t remaining = output;
  while (i < key.size() && i < unfinished_.size() && unfinished_[i].last &&
         unfinished_[i].last->input == static_cast<uint8_t>(key[i])) {
    uint64_t pending = unfinished_[i].last->output;
    // A shared transition keeps the smaller output and pushes the excess down to everything below
    // it, so earlier keys keep their sums. With "ab" at 7 and then "ac" at 3, 'a' keeps 3, 'b'
    // gets 4 and 'c' gets 0.
    uint64_t common = std::min(pending, remaining);
    unfinished_[i].last->output = common;
    remaining -= common;
    ++i;
    uint64_t extra = pending - common;
    if (extra != 0) {
      Entry& next = unfinished_[i];
      if (next.node.is_final) next.node.final_output += extra;
      for (auto& t : next.node.transitions) t.output += extra;
      if (next.last) next.last->output += extra;
    }
  }
  ++num_keys_;
  compile_from(i);
  // key[i] exists: the key is greater than the previous one, so it cannot be a prefix of it and
  // has at least one byte beyond the shared part.
  unfinished_.back().last = Pending{static_cast<uint8_t>(key[i]), remaining};
  for (size_t k = i + 1; k < key.size(); ++k)
    unfinished_.push_back(Entry{Node{}, Pending{static_cast<uint8_t>(key[k]), 0}});
  unfinished_.push_back(Entry{Node{true, 0, {}}, std::nullopt});
}

// Freezes the entries deeper than depth, from the end upwards, since a parent can be compiled only
// once its child has an address. The entry at depth stays open, with its pending transition closed
// so that insert can start another.
void Builder::compile_from(size_t depth) {
  uint64_t address = kNoAddress;
  while (unfinished_.size() > depth + 1) {
    Entry entry = std::move(unfinished_.back());
    unfinished_.pop_back();
    if (address == kNoAddress) {
      if (entry.last) kerrix_common::fatal("assertion failed: the deepest unfinished node has no pending transition");
    } else {
      if (!entry.last) kerrix_common::fatal("assertion failed: an unfinished node has a pending transition");
      entry.node.transitions.push_back({entry.last->input, entry.last->output, address});
    }
    address = compile(entry.node);
  }
  Entry& top = unfinished_.back();
  if (top.last) {
    top.node.transitions.push_back({top.last->input, top.last->output, address});
    top.last.reset();
  }
}

uint64_t Builder::compile(const Node& node) {
  // A final node with no transitions and no output is never written; address 0 stands for it.
  if (node.is_final && node.transitions.empty() && node.final_output == 0) return 0;
  if (node.transitions.size() > 256) kerrix_common::fatal("assertion failed: a node has at most 256 transitions");
  auto& bucket = registry_[node_hash(node) % kRegistryBuckets];
  for (size_t c = 0; c < bucket.size(); ++c) {
    if (bucket[c].address != kNoAddress && bucket[c].node == node) {
      if (c == 1) std::swap(bucket[0], bucket[1]);
      return bucket[0].address;
    }
  }
  // The front cell is the most recently used. On a miss it moves back, and the older cell is
  // overwritten.
  std::swap(bucket[0], bucket[1]);
  bucket[0].node = node;
  write_node(node);
  // Updated only after write_node, which needs the address of the previous node for its short
  // form.
  last_address_ = bytes_.size() - 1;
  bucket[0].address = last_address_;
  return last_address_;
}

void Builder::write_node(const Node& node) {
  const uint64_t start = bytes_.size();
  // Targets are stored as distances back from this node's first byte. A written node ends before
  // start, so its distance is at least 1 and 0 is free for address 0.
  auto delta = [&](uint64_t target) { return target == 0 ? 0 : start - target; };
  const size_t n = node.transitions.size();
  if (!node.is_final && n == 1) {
    const Transition& t = node.transitions[0];
    uint8_t code = kCodeOf[t.input];
    // The target ends right before this node, so no distance is stored. A code of 0 means that the
    // input byte has to be written out.
    if (t.output == 0 && t.target == last_address_) {
      if (code == 0) bytes_.push_back(t.input);
      bytes_.push_back(static_cast<uint8_t>(0xC0 | code));
      return;
    }
    uint8_t osize = t.output == 0 ? 0 : pack_size(t.output);
    uint64_t d = delta(t.target);
    uint8_t tsize = pack_size(d);
    put_packed(bytes_, t.output, osize);
    put_packed(bytes_, d, tsize);
    bytes_.push_back(static_cast<uint8_t>(tsize * 16 + osize));
    if (code == 0) bytes_.push_back(t.input);
    bytes_.push_back(static_cast<uint8_t>(0x80 | code));
    return;
  }
  bool any_output = node.final_output != 0;
  for (const auto& t : node.transitions) any_output = any_output || t.output != 0;
  uint8_t osize = 0;
  if (any_output) {
    if (node.is_final) osize = pack_size(node.final_output);
    for (const auto& t : node.transitions) osize = std::max(osize, pack_size(t.output));
  }
  uint8_t tsize = 0;
  for (const auto& t : node.transitions) tsize = std::max(tsize, pack_size(delta(t.target)));
  if (node.is_final && osize > 0) put_packed(bytes_, node.final_output, osize);
  if (osize > 0) {
    // Outputs, distances and inputs are written last to first, which puts transition 0 nearest the
    // end.
    for (size_t i = n; i-- > 0;) put_packed(bytes_, node.transitions[i].output, osize);
  }
  for (size_t i = n; i-- > 0;) put_packed(bytes_, delta(node.transitions[i].target), tsize);
  for (size_t i = n; i-- > 0;) bytes_.push_back(node.transitions[i].input);
  if (n > 32) {
    std::array<uint8_t, 256> index;
    // 0xFF marks a byte without a transition. It is a real index only when n is 256, and then
    // every byte has a transition.
    index.fill(0xFF);
    for (size_t i = 0; i < n; ++i) index[node.transitions[i].input] = static_cast<uint8_t>(i);
    bytes_.insert(bytes_.end(), index.begin(), index.end());
  }
  bytes_.push_back(static_cast<uint8_t>(tsize * 16 + osize));
  // Six bits of the last byte hold counts from 1 to 63; others get their own byte. 256 does not
  // fit in one and is stored as 1, which is free because a real count of 1 never comes here.
  if (n == 0 || n > 63) bytes_.push_back(static_cast<uint8_t>(n == 256 ? 1 : n));
  bytes_.push_back(static_cast<uint8_t>((node.is_final ? 0x40 : 0) | (n >= 1 && n <= 63 ? n : 0)));
}

std::vector<uint8_t> Builder::finish() && {
  compile_from(0);
  if (unfinished_.size() != 1 || unfinished_[0].last) kerrix_common::fatal("assertion failed: only the root is left");
  // The root goes last, after its children have addresses. The key count and the root address then
  // close the data as two 8-byte fields.
  uint64_t root = compile(unfinished_[0].node);
  put_u64(bytes_, num_keys_);
  put_u64(bytes_, root);
  return std::move(bytes_);
}

}  // namespace kerrix_fst
