// A download client of the model hub with a local cache that uses the hub's own cache
// layout, so files that other hub tools already fetched are found:
//
//   <cache>/models--<account>--<name>/refs/<revision>         commit id the revision names
//   <cache>/models--<account>--<name>/blobs/<etag>            file contents
//   <cache>/models--<account>--<name>/snapshots/<commit>/<path>  -> ../../blobs/<etag>
//
// Files are fetched from `{endpoint}/{repo}/resolve/{revision}/{path}` (TLS verified,
// redirects followed). A file already in the cache is returned without any request.
//
//   HubClient client = HubClient::build({.cache_dir = "/tmp/cache"});
//   HubRepo repo = client.model("Xenova/all-MiniLM-L6-v2");
//   std::filesystem::path graph = repo.get("onnx/model_quantized.onnx");
//
// Downloads are atomic: the body goes to a uniquely named temporary file in the cache, its
// length is checked against the length the server announced, and only then is it renamed
// into place. A failed or interrupted download leaves no file that a later `get` takes for
// complete; two processes fetching the same file at once each write their own temporary
// file and the renames replace one complete file by an identical one.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace corvane {

inline constexpr std::string_view kDefaultHubEndpoint = "https://huggingface.co";

struct HubClientOptions {
  std::filesystem::path cache_dir;                          // created on the first download
  std::string endpoint = std::string(kDefaultHubEndpoint);  // http:// or https:// base address
  bool progress = true;  // draw a progress bar on standard error, only when it is a terminal
};

// One repository at one revision. Cheap to copy; safe to use from several threads.
class HubRepo {
 public:
  // The local path of `path` (a path inside the repository, '/'-separated) in the cache,
  // downloading the file first when it is not there. corvane::Error when the path is not
  // a plain relative path, the server refuses it, the connection fails, or the cache
  // cannot be written.
  [[nodiscard]] std::filesystem::path get(std::string_view path) const;

  [[nodiscard]] const std::string& repo_id() const { return repo_id_; }
  [[nodiscard]] const std::string& revision() const { return revision_; }
  // The repository's folder in the cache.
  [[nodiscard]] std::filesystem::path folder() const;

 private:
  friend class HubClient;
  HubRepo(HubClientOptions options, std::string repo_id, std::string revision);

  HubClientOptions options_;
  std::string repo_id_;
  std::string revision_;
};

class HubClient {
 public:
  // corvane::Error when the endpoint is not an http:// or https:// address.
  [[nodiscard]] static HubClient build(HubClientOptions options);

  // A model repository ("account/name"); corvane::Error when the id or the revision is not
  // a plain name that can be a folder of the cache.
  [[nodiscard]] HubRepo model(std::string repo_id, std::string revision = "main") const;

  [[nodiscard]] const HubClientOptions& options() const { return options_; }

 private:
  explicit HubClient(HubClientOptions options) : options_(std::move(options)) {}
  HubClientOptions options_;
};

}  // namespace corvane
