/*
 * Stores a node id as its mode byte and a big-endian item number, and reads one back along with
 * the bytes that follow it.
 */
#include "bosquet/node_id.h"

#include <fmt/format.h>

#include "bosquet/error.h"

namespace bosquet {

void append_node_id(ByteBuffer& out, NodeId id) {
  out.push_back(static_cast<std::uint8_t>(id.mode));
  append_u32_be(out, id.item);
}

std::pair<NodeId, Bytes> node_id_from_bytes(Bytes bytes) {
  if (bytes.size() < kNodeIdSize) {
    throw Error::decoding(fmt::format("A node id needs 5 bytes but only {} remain.", bytes.size()));
  }
  NodeId id{decode_mode(bytes[0]), read_u32_be(bytes.data() + 1)};
  return {id, bytes.subspan(kNodeIdSize)};
}

}  // namespace bosquet
