// Test helpers: an HTTP server on 127.0.0.1 that serves a folder the way the model hub
// serves repositories, and scoped environment variables.
//
//   test_support::TempDir root;
//   root.write("acme/model/onnx/model.onnx", bytes);
//   FixtureHub hub(root.path());
//   // GET {hub.endpoint()}/acme/model/resolve/main/onnx/model.onnx
#pragma once

#include <httplib.h>

#include <cstddef>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace corvane_test {

// Serves `<root>/<account>/<name>/<path>` at `/<account>/<name>/resolve/<revision>/<path>`
// with an X-Repo-Commit header and an ETag. Files of at least `large_file_size` bytes are
// answered, as the hub does for large files, by a redirect that carries X-Linked-Etag (the
// SHA-256 of the content) to a second address that sends the bytes. Every request for a
// file (not the redirect target) is recorded as "<account>/<name>/<path>".
class FixtureHub {
 public:
  explicit FixtureHub(std::filesystem::path root);
  ~FixtureHub();
  FixtureHub(const FixtureHub&) = delete;
  FixtureHub& operator=(const FixtureHub&) = delete;

  [[nodiscard]] std::string endpoint() const;
  [[nodiscard]] std::vector<std::string> requests() const;
  void clear_requests();

  // The commit id sent in X-Repo-Commit; nullopt sends none.
  void set_commit(std::optional<std::string> commit);
  // The next response for "<account>/<name>/<path>" announces the full length, sends only
  // the first `bytes` bytes, and closes the connection.
  void cut_next_after(const std::string& repo_path, std::size_t bytes);

  static constexpr std::size_t large_file_size = 64 * 1024;
  static constexpr const char* default_commit = "4f6e1d1b2c3a0918273645546372819aabbccdde";

 private:
  void serve_file(const std::string& repo_path, bool redirect_allowed, httplib::Response& response);

  std::filesystem::path root_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::optional<std::string> commit_ = default_commit;
  std::map<std::string, std::size_t> cuts_;
};

// Sets (or, with nullopt, removes) an environment variable and restores it on destruction.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

[[nodiscard]] std::string sha256_hex(const std::string& bytes);

// Deterministic pseudo-random bytes.
[[nodiscard]] std::string random_bytes(std::size_t size, unsigned seed);

}  // namespace corvane_test
