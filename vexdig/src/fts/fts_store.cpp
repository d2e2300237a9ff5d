#include "fts/fts_store.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include "common/error.h"
#include "file/utf8.h"

namespace vexdig::fts {
namespace {

[[noreturn]] void fail_without_engine() {
  throw Error("The full-text search engine is not part of this build");
}

// The length of the UTF-8 sequence that a lead byte announces; 0 for a byte that cannot lead.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

}  // namespace

std::string quoted_path(const std::filesystem::path& path) {
  const std::string_view bytes = path.native();
  std::string out = "\"";
  for (std::size_t at = 0; at < bytes.size();) {
    const auto byte = static_cast<unsigned char>(bytes[at]);
    const std::size_t length = sequence_length(byte);
    if (length == 0 || at + length > bytes.size() || !is_valid_utf8(bytes.substr(at, length))) {
      out += fmt::format("\\x{:02X}", byte);
      ++at;
      continue;
    }
    if (length > 1) {
      out += bytes.substr(at, length);
    } else if (byte == '\\' || byte == '"') {
      out += '\\';
      out += static_cast<char>(byte);
    } else if (byte == '\t') {
      out += "\\t";
    } else if (byte == '\r') {
      out += "\\r";
    } else if (byte == '\n') {
      out += "\\n";
    } else if (byte < 0x20 || byte == 0x7F) {
      out += fmt::format("\\u{{{:x}}}", byte);
    } else {
      out += static_cast<char>(byte);
    }
    at += length;
  }
  return out + "\"";
}

FtsStore FtsStore::create(const std::filesystem::path& /*store_dir*/) {
  fail_without_engine();
}

FtsStore FtsStore::open(const std::filesystem::path& store_dir) {
  const std::filesystem::path folder = store_dir / kFolderName;
  struct stat status {};
  if (::stat((folder / kMetaFileName).c_str(), &status) != 0) {
    throw Error("FTS index not found at " + quoted_path(folder));
  }
  fail_without_engine();
}

void FtsStore::add_chunk(std::uint32_t /*chunk_id*/, std::string_view /*content*/, std::string_view /*path*/,
                         const std::optional<std::string>& /*signature*/, std::string_view /*kind*/) {
  fail_without_engine();
}

void FtsStore::commit() {
  fail_without_engine();
}

std::uint64_t FtsStore::num_docs() const {
  fail_without_engine();
}

std::vector<FtsHit> FtsStore::search(std::string_view /*query*/) const {
  fail_without_engine();
}

}  // namespace vexdig::fts
