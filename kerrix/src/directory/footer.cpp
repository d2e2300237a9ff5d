/*
 * Ends files with a footer that holds the engine version and a CRC-32 of the body. Behind the body
 * come a JSON record, the record's length and a magic number, both as little-endian 32-bit values.
 * FooterWriter sums the body while passing it on and appends the footer in terminate().
 * Footer::read_from_end works back from the last eight bytes and returns the footer with a slice
 * of the body. It does not compare the CRC, and check_compatible is a separate call.
 */
#include "kerrix/directory/footer.h"

#include <fmt/format.h>
#include <zlib.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "kerrix/directory/directory_error.h"
#include "kerrix_common/endian.h"
#include "kerrix_common/io_error.h"

namespace kerrix {
namespace {

using kerrix_common::IoError;
using kerrix_common::IoErrorKind;
using nlohmann::json;

uint32_t required_u32(const json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end()) {
    throw IoError(IoErrorKind::InvalidData, fmt::format("footer record lacks the field `{}`", key));
  }
  // The range is checked on the 64-bit value, because narrowing first would turn 4294967296 into
  // 0. Negative numbers and fractions fail the first test.
  if (!found->is_number_unsigned() || found->get<uint64_t>() > std::numeric_limits<uint32_t>::max()) {
    throw IoError(IoErrorKind::InvalidData, fmt::format("footer field `{}` is not an unsigned 32-bit number", key));
  }
  return found->get<uint32_t>();
}

// Parses the record; keys given twice in one object are refused, unknown keys skipped.
Footer parse_record(std::string_view text) {
  // A stack with one set of keys for each open object, so the same key may appear in `version` and
  // in the record around it.
  std::vector<std::set<std::string>> keys_per_object;
  std::string duplicate;
  // json::parse accepts repeated keys without an error, so they have to be noticed while parsing.
  const json::parser_callback_t check_keys = [&](int, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::object_start) keys_per_object.emplace_back();
    if (event == json::parse_event_t::object_end) keys_per_object.pop_back();
    if (event == json::parse_event_t::key && !keys_per_object.back().insert(parsed.get<std::string>()).second) {
      duplicate = parsed.get<std::string>();
    }
    // Returning true keeps the value; false would drop it from the result.
    return true;
  };
  json record;
  try {
    record = json::parse(text, check_keys);
  } catch (const json::parse_error& error) {
    // The same exception type reports cut-off and malformed text, so only the message tells them
    // apart.
    const bool cut_short = std::string_view(error.what()).find("unexpected end of input") != std::string_view::npos;
    throw IoError(cut_short ? IoErrorKind::UnexpectedEof : IoErrorKind::InvalidData,
                  fmt::format("footer record is not valid JSON: {}", error.what()));
  }
  if (!duplicate.empty()) {
    throw IoError(IoErrorKind::InvalidData, fmt::format("footer record has the field `{}` twice", duplicate));
  }
  if (!record.is_object()) throw IoError(IoErrorKind::InvalidData, "footer record is not a JSON object");
  const auto version = record.find("version");
  if (version == record.end() || !version->is_object()) {
    throw IoError(IoErrorKind::InvalidData, "footer record lacks the object `version`");
  }
  Footer footer;
  footer.version = Version{required_u32(*version, "major"), required_u32(*version, "minor"),
                           required_u32(*version, "patch"), required_u32(*version, "index_format_version")};
  footer.crc = required_u32(record, "crc");
  return footer;
}

}  // namespace

// Gives {"version":{"major":0,"minor":22,"patch":1,"index_format_version":6},"crc":5} for a crc of
// 5. The keys must match those that parse_record asks for.
std::string Footer::to_json() const {
  return fmt::format(R"({{"version":{{"major":{},"minor":{},"patch":{},"index_format_version":{}}},"crc":{}}})",
                     version.major, version.minor, version.patch, version.index_format_version, crc);
}

// The fixed-size trailer goes last, because a reader finds the record's length by counting back
// from the end.
void Footer::append_to(kerrix_common::ByteWriter& writer) const {
  const std::string record = to_json();
  uint8_t trailer[8];
  kerrix_common::store_le<uint32_t>(trailer, static_cast<uint32_t>(record.size()));
  kerrix_common::store_le<uint32_t>(trailer + 4, kMagic);
  writer.write_all(std::string_view(record));
  writer.write_all(std::span<const uint8_t>(trailer, 8));
}

std::pair<Footer, kerrix_common::FileSlice> Footer::read_from_end(const kerrix_common::FileSlice& file) {
  const size_t len = file.len();
  if (len < 8) {
    throw IoError(IoErrorKind::UnexpectedEof,
                  fmt::format("File corrupted. The file is smaller than the 8 bytes of a footer (len={}).", len));
  }
  const kerrix_common::OwnedBytes trailer = file.read_bytes_slice(len - 8, len);
  const uint32_t record_len = kerrix_common::load_u32_le(trailer.data());
  const uint32_t magic = kerrix_common::load_u32_le(trailer.data() + 4);
  // Checked before the length is used, since without the magic those four bytes may be anything.
  if (magic != kMagic) {
    throw IoError(IoErrorKind::InvalidData,
                  "Footer magic byte mismatch. File corrupted or index was created using old an kerrix version which "
                  "is not supported anymore. Please use kerrix 0.15 or above to recreate the index.");
  }
  // Limits how much a corrupt length can make the code below read.
  if (record_len > kMaxRecordLen) {
    throw IoError(IoErrorKind::InvalidData,
                  fmt::format("Footer seems invalid as it suggests a footer len of {}. File is corrupted, or the index "
                              "was created with a different & old version of kerrix.",
                              record_len));
  }
  if (len < size_t{record_len} + 8) {
    throw IoError(IoErrorKind::UnexpectedEof,
                  fmt::format("File corrupted. The file is smaller than it's footer bytes (len={}).", record_len + 8));
  }
  // With a file of 1000 bytes and a record of 80, the body is the first 912 bytes and the record
  // ends at 992. The check above keeps this from wrapping.
  const size_t body_len = len - 8 - record_len;
  const kerrix_common::OwnedBytes record = file.read_bytes_slice(body_len, len - 8);
  const Footer footer = parse_record(std::string_view(reinterpret_cast<const char*>(record.data()), record.len()));
  return {footer, file.slice_to(body_len)};
}

// Both ends of the range are readable: formats 4 to 6 pass, 3 and 7 throw.
void Footer::check_compatible(const Footer& footer) {
  const uint32_t format = footer.version.index_format_version;
  if (format < kOldestReadableIndexFormat || format > kCurrentIndexFormat) {
    throw OpenReadError::incompatible_index(Incompatibility{kEngineVersion, footer.version});
  }
}

void Crc32::update(std::span<const uint8_t> bytes) {
  // zlib takes at most 4 GiB per call.
  while (!bytes.empty()) {
    const size_t n = std::min<size_t>(bytes.size(), std::numeric_limits<uInt>::max());
    crc_ = static_cast<uint32_t>(crc32(crc_, bytes.data(), static_cast<uInt>(n)));
    bytes = bytes.subspan(n);
  }
}

size_t FooterWriter::write(std::span<const uint8_t> bytes) {
  const size_t taken = inner_->write(bytes);
  // Only the bytes the inner writer took are summed; the caller offers the rest again, and they
  // are counted then.
  crc_.update(bytes.first(taken));
  return taken;
}

void FooterWriter::write_all(std::span<const uint8_t> bytes) {
  inner_->write_all(bytes);
  crc_.update(bytes);
}

// Takes inner_ out of the writer, so nothing may be written afterwards. The footer goes straight
// to the inner writer and so stays out of the CRC it records.
void FooterWriter::terminate() {
  const Footer footer{kEngineVersion, crc_.finish()};
  std::unique_ptr<TerminatingWrite> inner = std::move(inner_);
  footer.append_to(*inner);
  inner->terminate();
}

}  // namespace kerrix
