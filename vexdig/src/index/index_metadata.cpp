/*
 * Turns a store's metadata into JSON text and back, and formats the UTC time stamp that goes into
 * it. The writer encodes the struct and hands the text to the atomic file writer. The reader gives
 * no value for a missing file and throws for one that is unreadable or malformed. Encoder and
 * reader must agree on the four member names.
 */
#include "index/index_metadata.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "common/atomic_file.h"
#include "common/error.h"
#include "common/json_read.h"

namespace vexdig {

std::string format_rfc3339_utc(std::chrono::system_clock::time_point time) {
  const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch());
  // Floor rather than truncation keeps the remainder within 0 to 999,999,999 even before 1970:
  // -0.25 s becomes second -1 plus 750,000,000 ns.
  auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
  const auto nanos = static_cast<std::uint64_t>((since_epoch - seconds).count());
  const std::time_t whole = seconds.count();
  std::tm utc{};
  ::gmtime_r(&whole, &utc);
  std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                                 utc.tm_hour, utc.tm_min, utc.tm_sec);
  // The coarsest exact unit is tried first: 120,000,000 ns prints .120, 120,500,000 prints .120500
  // and 1 prints .000000001.
  if (nanos % 1'000'000 == 0 && nanos != 0) {
    text += fmt::format(".{:03}", nanos / 1'000'000);
  } else if (nanos % 1'000 == 0 && nanos != 0) {
    text += fmt::format(".{:06}", nanos / 1'000);
  } else if (nanos != 0) {
    text += fmt::format(".{:09}", nanos);
  }
  return text + "+00:00";
}

std::string encode_index_metadata(const IndexMetadata& metadata) {
  const nlohmann::json json = {
      {"dimensions", metadata.dimensions},
      {"indexed_at", metadata.indexed_at},
      {"model_name", metadata.model_name},
      {"model_short_name", metadata.model_short_name},
  };
  return json.dump(2);  // the object keeps its keys sorted
}

void write_index_metadata(const std::filesystem::path& store_dir, const IndexMetadata& metadata) {
  write_file_atomically(store_dir / kIndexMetadataFileName, encode_index_metadata(metadata));
}

std::optional<IndexMetadata> read_index_metadata(const std::filesystem::path& store_dir) {
  const std::filesystem::path path = store_dir / kIndexMetadataFileName;
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    // ENOTDIR means that a parent in the path is not a directory, so no store can exist there
    // either.
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    throw Error(fmt::format("Failed to read metadata.json: {}: {}", path.string(), std::strerror(errno)));
  }
  return with_context("Failed to read metadata.json", [&] {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in.is_open() || in.bad()) throw Error(path.string() + ": cannot be read");
    const nlohmann::json json = parse_json(text.str());
    try {
      IndexMetadata metadata;
      // get<std::uint64_t>() would convert a negative or fractional number without complaint, so
      // the kind is tested first. at() throws for an absent member or a document that is no
      // object, and the catch below turns that into Error.
      if (!json.at("dimensions").is_number_unsigned()) throw Error("\"dimensions\" is not a vector length");
      metadata.dimensions = json.at("dimensions").get<std::uint64_t>();
      metadata.indexed_at = json.at("indexed_at").get<std::string>();
      metadata.model_name = json.at("model_name").get<std::string>();
      metadata.model_short_name = json.at("model_short_name").get<std::string>();
      return metadata;
    } catch (const nlohmann::json::exception& error) {
      throw Error(json_reason(error));
    }
  });
}

}  // namespace vexdig
