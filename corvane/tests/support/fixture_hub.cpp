/*
 * Runs an HTTP server on a background thread and turns files under a root folder into responses,
 * next to small helpers for hashing, seeded bytes and environment variables. A request on the
 * resolve route is logged and handed to serve_file, which sends small files at once and points
 * large ones to the /cdn/ route, where serve_file runs again with redirects off. The log, the
 * commit id and the pending cuts are shared by the test's thread and the server's threads, so one
 * mutex guards them.
 */
#include "support/fixture_hub.h"

#include <openssl/evp.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>

namespace corvane_test {
namespace {

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

std::string sha256_hex(const std::string& bytes) {
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_Digest(bytes.data(), bytes.size(), sum, &length, EVP_sha256(), nullptr);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  // High half of the byte first: 0xAF becomes "af", so a 32-byte digest gives 64 characters.
  for (unsigned i = 0; i < length; ++i) {
    text += kDigits[sum[i] >> 4];
    text += kDigits[sum[i] & 15];
  }
  return text;
}

std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator() & 0xFF);
  return bytes;
}

FixtureHub::FixtureHub(std::filesystem::path root) : root_(std::move(root)) {
  // The second group, the revision, is matched but not used, so every revision yields the same
  // file. The third group may contain slashes, which lets nested paths through.
  server_.Get(R"(/([^/]+/[^/]+)/resolve/([^/]+)/(.+))",
              [this](const httplib::Request& request, httplib::Response& response) {
                const std::string repo_path = std::string(request.matches[1]) + "/" + std::string(request.matches[3]);
                {
                  // The block ends the lock before serve_file runs, because serve_file takes the
                  // same non-recursive mutex and would otherwise deadlock.
                  const std::lock_guard lock(mutex_);
                  requests_.push_back(repo_path);
                }
                serve_file(repo_path, true, response);
              });
  server_.Get(R"(/cdn/(.+))", [this](const httplib::Request& request, httplib::Response& response) {
    serve_file(request.matches[1], false, response);
  });
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot bind a port on 127.0.0.1");
  // Binding has already fixed the port, so the thread only has to accept. The wait below makes
  // sure that both a first request and stop() meet a running server.
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FixtureHub::~FixtureHub() {
  // Stopping makes listen_after_bind return; joining first would wait forever.
  server_.stop();
  thread_.join();
}

std::string FixtureHub::endpoint() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

std::vector<std::string> FixtureHub::requests() const {
  const std::lock_guard lock(mutex_);
  return requests_;
}

void FixtureHub::clear_requests() {
  const std::lock_guard lock(mutex_);
  requests_.clear();
}

void FixtureHub::set_commit(std::optional<std::string> commit) {
  const std::lock_guard lock(mutex_);
  commit_ = std::move(commit);
}

void FixtureHub::cut_next_after(const std::string& repo_path, std::size_t bytes) {
  const std::lock_guard lock(mutex_);
  cuts_[repo_path] = bytes;
}

void FixtureHub::serve_file(const std::string& repo_path, bool redirect_allowed, httplib::Response& response) {
  const std::filesystem::path file = root_ / repo_path;
  if (!std::filesystem::is_regular_file(file)) {
    response.status = 404;
    response.set_content("Entry not found", "text/plain");
    return;
  }
  // Shared ownership, because the content provider below still reads the bytes after this method
  // has returned.
  auto data = std::make_shared<std::string>(read_all(file));
  std::optional<std::string> commit;
  std::optional<std::size_t> cut;
  {
    const std::lock_guard lock(mutex_);
    commit = commit_;
    // A cut is used up only by a response that carries the bytes. For a file of 65536 bytes or
    // more the redirect leaves it in place for the /cdn/ request.
    if (!redirect_allowed || data->size() < large_file_size) {
      if (const auto it = cuts_.find(repo_path); it != cuts_.end()) {
        cut = it->second;
        cuts_.erase(it);
      }
    }
  }
  if (commit && redirect_allowed) response.set_header("X-Repo-Commit", *commit);
  if (redirect_allowed && data->size() >= large_file_size) {
    response.status = 302;
    response.set_header("X-Linked-Etag", "\"" + sha256_hex(*data) + "\"");
    // Differs from the content hash on purpose-visible terms: a client that reads ETag here
    // instead of X-Linked-Etag ends up with this fixed text.
    response.set_header("ETag", "\"hub-side-etag\"");
    response.set_header("Location", "/cdn/" + repo_path);
    return;
  }
  response.set_header("ETag", "\"" + sha256_hex(*data).substr(0, 40) + (redirect_allowed ? "" : "-cdn") + "\"");
  const std::size_t limit = cut.value_or(data->size());
  response.set_content_provider(data->size(), "application/octet-stream",
                                [data, limit](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                  if (offset >= limit) return false;  // closes the connection
                                  // Sends at most 16384 bytes per call and stops at the cut. With
                                  // 40000 bytes cut at 20000, the calls send 0 to 16384, then
                                  // 16384 to 20000, and the third returns false.
                                  const std::size_t end = std::min({offset + length, limit, offset + 16384});
                                  sink.write(data->data() + offset, end - offset);
                                  return true;
                                });
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
  // Copied into a string before the variable changes, since setenv and unsetenv may invalidate the
  // pointer from getenv.
  if (const char* old = std::getenv(name_.c_str())) saved_ = old;
  if (value) {
    setenv(name_.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (saved_) {
    setenv(name_.c_str(), saved_->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

}  // namespace corvane_test
