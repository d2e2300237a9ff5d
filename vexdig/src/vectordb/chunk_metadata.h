// The chunk record of the store's database "chunks": key = the chunk id as 4 big-endian
// bytes, value = the eleven fields below in order, each text as a u64 little-endian byte
// length and its UTF-8 bytes, each number as u64 little-endian, each optional text as a
// tag byte (0 absent, 1 present) followed by the text when present. No header, no padding.
// Described with the store's other databases in docs/chunk_records.md.
//
//   ChunkMetadata record = ChunkMetadata::from_chunk(chunk);
//   std::vector<std::uint8_t> value = record.encode();
//   ChunkMetadata back = ChunkMetadata::decode(value);  // == record
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "chunker/chunk.h"
#include "common/error.h"

namespace vexdig::vectordb {

// Stored bytes of a chunk record or key that do not decode.
class UndecodableRecord : public Error {
 public:
  using Error::Error;
};

struct ChunkMetadata {
  std::string content;
  std::string path;
  std::uint64_t start_line = 0;  // zero-based
  std::uint64_t end_line = 0;    // exclusive
  std::string kind;              // the ChunkKind's stored name
  std::optional<std::string> signature;
  std::optional<std::string> docstring;
  std::optional<std::string> context;  // the chunk's labels joined with " > "; absent when it has none
  std::string hash;
  std::optional<std::string> context_prev;
  std::optional<std::string> context_next;

  [[nodiscard]] static ChunkMetadata from_chunk(const chunker::Chunk& chunk);

  // Exactly the number of bytes `encode` gives.
  [[nodiscard]] std::size_t encoded_size() const;
  [[nodiscard]] std::vector<std::uint8_t> encode() const;
  // Reads the fields in order; bytes after the last are ignored. Throws UndecodableRecord
  // "Unexpected end of input in a chunk record", "Invalid UTF-8 in a chunk record" or
  // "Invalid tag {n} for an optional text in a chunk record".
  [[nodiscard]] static ChunkMetadata decode(std::span<const std::uint8_t> bytes);
  // The `path` field alone, bounds-checked like `decode`; the content before it is skipped
  // unread.
  [[nodiscard]] static std::string decode_path(std::span<const std::uint8_t> bytes);

  friend bool operator==(const ChunkMetadata&, const ChunkMetadata&) = default;
};

using ChunkKey = std::array<std::uint8_t, 4>;

[[nodiscard]] ChunkKey chunk_key(std::uint32_t id);
// The id of a stored key (its first 4 bytes); throws the unexpected-end error for a
// shorter key.
[[nodiscard]] std::uint32_t chunk_id_from_key(std::span<const std::uint8_t> key);

}  // namespace vexdig::vectordb
