/*
 * Turns a chunk into the flat byte record the store keeps, and back. encode sizes the buffer once
 * with encoded_size and then writes the fields through a moving pointer; decode reads them in the
 * same order through RecordReader, which checks each length against the bytes left. A change of
 * fields must be made in encode, decode and encoded_size alike, and decode_path relies on the
 * content coming first and the path second. Keys are handled apart from the records, by chunk_key
 * and chunk_id_from_key.
 */
#include "vectordb/chunk_metadata.h"

#include <fmt/format.h>

#include <cstring>

#include "common/error.h"
#include "file/utf8.h"

namespace vexdig::vectordb {
namespace {

constexpr std::size_t kLength = 8;

// Lowest byte first, moving the caller's pointer on by 8: 258 becomes 02 01 and six zero bytes.
// There is no bounds check, so the buffer must already have room.
void put_u64(std::uint8_t*& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) *out++ = static_cast<std::uint8_t>(v >> (8 * i));
}

void put_text(std::uint8_t*& out, const std::string& text) {
  put_u64(out, text.size());
  std::memcpy(out, text.data(), text.size());
  out += text.size();
}

void put_optional(std::uint8_t*& out, const std::optional<std::string>& text) {
  *out++ = text ? 1 : 0;
  if (text) put_text(out, *text);
}

std::size_t text_size(const std::string& text) {
  return kLength + text.size();
}
std::size_t optional_size(const std::optional<std::string>& text) {
  // An absent text takes 1 byte; "abc" takes 1 + 8 + 3 = 12.
  return 1 + (text ? text_size(*text) : 0);
}

UndecodableRecord unexpected_end() {
  return UndecodableRecord("Unexpected end of input in a chunk record");
}

// Reads a record from the front, shrinking its view with each read; it owns no bytes, so the
// record must stay valid while it is used.
class RecordReader {
 public:
  explicit RecordReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::uint64_t u64() {
    if (bytes_.size() < kLength) throw unexpected_end();
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | bytes_[static_cast<std::size_t>(i)];
    bytes_ = bytes_.subspan(kLength);
    return v;
  }

  void skip_text() {
    const std::uint64_t length = u64();
    // Comparing the length with what is left, before any narrowing or addition, keeps a huge
    // damaged length from wrapping around.
    if (length > bytes_.size()) throw unexpected_end();
    bytes_ = bytes_.subspan(static_cast<std::size_t>(length));
  }

  std::string text() {
    std::uint64_t length = u64();
    if (length > bytes_.size()) throw unexpected_end();
    std::string text(reinterpret_cast<const char*>(bytes_.data()), static_cast<std::size_t>(length));
    bytes_ = bytes_.subspan(static_cast<std::size_t>(length));
    if (!is_valid_utf8(text)) throw UndecodableRecord("Invalid UTF-8 in a chunk record");
    return text;
  }

  std::optional<std::string> optional_text() {
    if (bytes_.empty()) throw unexpected_end();
    std::uint8_t tag = bytes_[0];
    bytes_ = bytes_.subspan(1);
    if (tag == 0) return std::nullopt;
    if (tag != 1) throw UndecodableRecord(fmt::format("Invalid tag {} for an optional text in a chunk record", tag));
    return text();
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

}  // namespace

ChunkMetadata ChunkMetadata::from_chunk(const chunker::Chunk& chunk) {
  ChunkMetadata record;
  record.content = chunk.content;
  record.path = chunk.path;
  record.start_line = chunk.start_line;
  record.end_line = chunk.end_line;
  record.kind = std::string(chunker::chunk_kind_name(chunk.kind));
  record.signature = chunk.signature;
  record.docstring = chunk.docstring;
  if (!chunk.context.empty()) record.context = fmt::format("{}", fmt::join(chunk.context, " > "));
  record.hash = chunk.hash;
  record.context_prev = chunk.context_prev;
  record.context_next = chunk.context_next;
  return record;
}

std::size_t ChunkMetadata::encoded_size() const {
  return text_size(content) + text_size(path) + 2 * kLength + text_size(kind) + optional_size(signature) +
         optional_size(docstring) + optional_size(context) + text_size(hash) + optional_size(context_prev) +
         optional_size(context_next);
}

std::vector<std::uint8_t> ChunkMetadata::encode() const {
  std::vector<std::uint8_t> bytes(encoded_size());
  std::uint8_t* out = bytes.data();
  put_text(out, content);
  put_text(out, path);
  put_u64(out, start_line);
  put_u64(out, end_line);
  put_text(out, kind);
  put_optional(out, signature);
  put_optional(out, docstring);
  put_optional(out, context);
  put_text(out, hash);
  put_optional(out, context_prev);
  put_optional(out, context_next);
  return bytes;
}

ChunkMetadata ChunkMetadata::decode(std::span<const std::uint8_t> bytes) {
  RecordReader in(bytes);
  ChunkMetadata record;
  record.content = in.text();
  record.path = in.text();
  record.start_line = in.u64();
  record.end_line = in.u64();
  record.kind = in.text();
  record.signature = in.optional_text();
  record.docstring = in.optional_text();
  record.context = in.optional_text();
  record.hash = in.text();
  record.context_prev = in.optional_text();
  record.context_next = in.optional_text();
  return record;
}

std::string ChunkMetadata::decode_path(std::span<const std::uint8_t> bytes) {
  RecordReader in(bytes);
  // The content's UTF-8 is not checked here, so a path can be read from a record that decode
  // refuses.
  in.skip_text();
  return in.text();
}

ChunkKey chunk_key(std::uint32_t id) {
  // Highest byte first, so LMDB's default bytewise key order is ascending id order: 255 is 00 00
  // 00 FF and 256 is 00 00 01 00.
  return {static_cast<std::uint8_t>(id >> 24), static_cast<std::uint8_t>(id >> 16), static_cast<std::uint8_t>(id >> 8),
          static_cast<std::uint8_t>(id)};
}

std::uint32_t chunk_id_from_key(std::span<const std::uint8_t> key) {
  if (key.size() < 4) throw unexpected_end();
  // Widening each byte first keeps a first byte of 128 or more from being shifted into the sign
  // bit of an int.
  return (std::uint32_t{key[0]} << 24) | (std::uint32_t{key[1]} << 16) | (std::uint32_t{key[2]} << 8) |
         std::uint32_t{key[3]};
}

}  // namespace vexdig::vectordb
