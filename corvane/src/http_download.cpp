/*
 * Downloads a URL into a file with libcurl, hashing the body as it arrives. http_download sets up
 * one Transfer that the callbacks share: on_header records the status and headers, on_body writes
 * and hashes, on_progress drives the bar. The status line has to be read first, as it decides
 * whether a body counts as the file. Afterwards the checks go from write error through HTTP status
 * to length, and the result is filled only once the data is flushed.
 */
#include "http_download.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "corvane/error.h"
#include "progress_bar.h"

namespace corvane::detail {
namespace {

// curl_global_init has to run before the first handle is made; call_once also covers threads that
// start downloads together.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// With these deleters a throw in http_download releases whatever is open. unique_ptr does not call
// them for a null pointer, which fclose could not take.
struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct FileDeleter {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
struct DigestDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Header lines arrive with their CR LF still attached; this drops it along with the blank after
// the colon. The casts are needed because isspace is undefined for negative values.
std::string trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return std::string(text);
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// `W/"abc"` and `"abc"` both give `abc`.
std::string unquote_etag(std::string value) {
  if (value.starts_with("W/")) value.erase(0, 2);
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  return value;
}

// State of one download. The three pointers are borrowed from http_download. status and announced
// describe the current response, while the other values last over the whole redirect chain.
struct Transfer {
  std::FILE* file = nullptr;
  EVP_MD_CTX* digest = nullptr;
  ProgressBar* bar = nullptr;
  long status = 0;                         // of the response being received
  std::optional<std::uint64_t> announced;  // Content-Length of the response being received
  std::optional<std::string> commit;
  std::optional<std::string> linked_etag;
  std::optional<std::string> first_etag;
  std::uint64_t written = 0;
  bool write_failed = false;
  int write_errno = 0;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {  // a new response begins (after a redirect)
    // Otherwise the length of a redirect's body could be held against the file.
    t.announced.reset();
    const auto space = line.find(' ');
    // The three characters after the space are the code: "HTTP/1.1 302 Found" gives 302.
    t.status =
        space == std::string_view::npos ? 0 : std::strtol(std::string(line.substr(space + 1, 3)).c_str(), nullptr, 10);
    return line.size();
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return line.size();
  const std::string_view name = line.substr(0, colon);
  const std::string value = trim(line.substr(colon + 1));
  if (iequals(name, "content-length")) {
    t.announced = std::strtoull(value.c_str(), nullptr, 10);
  } else if (iequals(name, "x-repo-commit")) {
    // The first non-empty value wins, so a header on the redirecting response is not replaced by
    // one from the host it leads to.
    if (!t.commit && !value.empty()) t.commit = value;
  } else if (iequals(name, "x-linked-etag")) {
    if (!t.linked_etag && !value.empty()) t.linked_etag = unquote_etag(value);
  } else if (iequals(name, "etag")) {
    if (!t.first_etag && !value.empty()) t.first_etag = unquote_etag(value);
  }
  return line.size();
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  // Reporting the bytes as taken lets curl go on to the next response.
  if (t.status >= 300) return bytes;  // bodies of redirects and errors are not the file
  if (std::fwrite(data, 1, bytes, t.file) != bytes) {
    t.write_failed = true;
    t.write_errno = errno;
    return 0;  // aborts the transfer
  }
  EVP_DigestUpdate(t.digest, data, bytes);
  t.written += bytes;
  return bytes;
}

int on_progress(void* user, curl_off_t total, curl_off_t done, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.status < 300) t.bar->update(static_cast<std::uint64_t>(done), static_cast<std::uint64_t>(total));
  return 0;
}

std::string hex(const unsigned char* bytes, unsigned length) {
  std::string text;
  text.reserve(length * 2);
  for (unsigned i = 0; i < length; ++i) text += fmt::format("{:02x}", bytes[i]);
  return text;
}

}  // namespace

DownloadResult http_download(const DownloadRequest& request) {
  global_init();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) throw Error("Could not create an HTTP client");
  // Opening empties an existing target before the request is sent, and a throw further down leaves
  // the file in place, empty or partial.
  std::unique_ptr<std::FILE, FileDeleter> file(std::fopen(request.target.c_str(), "wb"));
  if (!file) {
    throw Error(fmt::format("Could not create {}: {}", request.target.string(), std::strerror(errno)), ErrorKind::Io);
  }
  std::unique_ptr<EVP_MD_CTX, DigestDeleter> digest(EVP_MD_CTX_new());
  if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1) throw Error("Could not start SHA-256");

  ProgressBar bar(request.progress_label, request.progress);
  Transfer t;
  t.file = file.get();
  t.digest = digest.get();
  t.bar = &bar;
  char error_text[CURL_ERROR_SIZE] = {};

  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, "corvane/0.1.0");
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);  // give up on a transfer stalled for a minute
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  // Progress reports are off by default; on_progress is called only with this set to 0.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);

  const CURLcode code = curl_easy_perform(h);
  // A failed write also makes curl return an error, so it is looked at first to report the saved
  // errno and the Io kind.
  if (t.write_failed) {
    throw Error(fmt::format("Could not write {}: {}", request.target.string(), std::strerror(t.write_errno)),
                ErrorKind::Io);
  }
  if (code != CURLE_OK) {
    throw Error(
        fmt::format("Request for {} failed: {}", request.url, error_text[0] ? error_text : curl_easy_strerror(code)));
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // curl counts a 404 as a completed transfer here, so the status needs its own check.
  if (status < 200 || status >= 300)
    throw Error(fmt::format("Request for {} failed with HTTP status {}", request.url, status));
  // Skipped when no Content-Length came, as with chunked bodies. The counts are comparable because
  // no compression is requested from curl; with it, on_body would count decoded bytes.
  if (t.announced && *t.announced != t.written) {
    throw Error(
        fmt::format("Download of {} is incomplete: {} of {} bytes arrived", request.url, t.written, *t.announced));
  }
  // fflush hands the stdio buffer to the system and fsync then asks for it to reach the disk, so
  // the order matters. A full disk may first show here, and FileDeleter ignores the result of
  // fclose.
  if (std::fflush(file.get()) != 0 || fsync(fileno(file.get())) != 0) {
    throw Error(fmt::format("Could not write {}: {}", request.target.string(), std::strerror(errno)), ErrorKind::Io);
  }

  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned sum_length = 0;
  EVP_DigestFinal_ex(digest.get(), sum, &sum_length);
  DownloadResult result;
  result.commit = t.commit;
  // The linked ETag goes before the plain one, which is that of the earliest response to carry any
  // and so may belong to a redirect.
  result.etag = t.linked_etag ? t.linked_etag : t.first_etag;
  result.sha256 = hex(sum, sum_length);
  result.size = t.written;
  return result;
}

}  // namespace corvane::detail
