// One HTTP(S) GET into a local file over libcurl, with the response headers the hub cache
// needs. TLS peers are verified; redirects (http and https only) are followed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace corvane::detail {

struct DownloadRequest {
  std::string url;
  std::filesystem::path target;  // created or truncated; left in place on failure for the caller to remove
  std::string progress_label;
  bool progress = false;
};

struct DownloadResult {
  std::optional<std::string> commit;  // the X-Repo-Commit header of any response
  std::optional<std::string> etag;    // X-Linked-Etag of any response, else the first ETag, unquoted
  std::string sha256;                 // of the bytes written, lowercase hexadecimal
  std::uint64_t size = 0;             // bytes written
};

// corvane::Error when the transfer fails, the final status is not 2xx, or fewer or more
// bytes arrive than the final response announced.
[[nodiscard]] DownloadResult http_download(const DownloadRequest& request);

}  // namespace corvane::detail
