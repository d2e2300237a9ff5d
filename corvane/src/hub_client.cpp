/*
 * Resolves a file of a hub repository to a local path and downloads it only when the cache folder
 * does not hold it. HubClient::build checks the endpoint, model() checks the names and hands out a
 * HubRepo, and HubRepo::get does the lookup and the download. Content lies under blobs,
 * snapshots/{commit} holds symbolic links to it, and refs/{revision} records the commit a revision
 * stood for. get() writes the three in that order, each under a temporary name that is then
 * renamed, so another process sharing the folder meets no half-written entry.
 */
#include "corvane/hub_client.h"

#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <optional>
#include <random>
#include <system_error>
#include <vector>

#include "corvane/error.h"
#include "http_download.h"

namespace fs = std::filesystem;

namespace corvane {
namespace {

// Commit ids, etags and revisions come from the server or the caller and become folder
// and file names: only plain names are accepted.
bool is_plain_name(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.size() > 255) return false;
  for (const char c : name) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Empty parts are kept, so callers can reject them: "a//b" gives "a", "", "b", and an empty path
// gives one empty part rather than none.
std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    parts.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) return parts;
    start = slash + 1;
  }
}

// Path segments of files in a repository: anything but empty, ".", ".." and NUL.
void check_repo_path(std::string_view path) {
  // A leading slash shows up as an empty first part and is refused too. This matters because
  // appending an absolute path to an fs::path replaces the whole left side, which would leave the
  // cache folder.
  for (const std::string_view part : split_path(path)) {
    if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string_view::npos) {
      throw Error(fmt::format("Invalid file path in repository: \"{}\"", path), ErrorKind::InvalidData);
    }
  }
}

// Slashes stay as they are, so "org/name" and nested file paths keep their segments in the URL.
// Other bytes outside the kept set become two hexadecimal digits: a space gives "%20", and a
// two-byte UTF-8 character gives two escapes.
std::string percent_encode(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // Where char is signed, a byte above 0x7F would be formatted as a negative number without this
    // cast.
    const auto u = static_cast<unsigned char>(c);
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~' || c == '/';
    if (keep) {
      out += c;
    } else {
      out += fmt::format("%{:02X}", u);
    }
  }
  return out;
}

// Gives the commit on the first line of a ref file, without trailing spaces or carriage returns. A
// missing, empty or malformed file counts as no ref, so get() goes on to its next lookup instead
// of failing.
std::optional<std::string> read_ref(const fs::path& file) {
  std::ifstream in(file);
  std::string commit;
  if (!in || !std::getline(in, commit)) return std::nullopt;
  while (!commit.empty() && (commit.back() == '\r' || commit.back() == ' ')) commit.pop_back();
  if (!is_plain_name(commit)) return std::nullopt;
  return commit;
}

// A name no other process or thread uses at the same time.
std::string unique_suffix() {
  // The process id separates processes, the counter separates calls within one process, and the
  // random seed separates processes that share a folder but not a process id space.
  static std::atomic<unsigned> counter{0};
  static const unsigned seed = std::random_device{}();
  return fmt::format("{}.{}.{:x}", getpid(), counter.fetch_add(1), seed);
}

// Removes the file on destruction unless released.
class TempFile {
 public:
  explicit TempFile(fs::path path) : path_(std::move(path)) {}
  ~TempFile() {
    if (!path_.empty()) {
      std::error_code ignored;
      fs::remove(path_, ignored);
    }
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  [[nodiscard]] const fs::path& path() const { return path_; }
  // An empty path marks the file as no longer owned, so the destructor leaves it alone.
  void release() { path_.clear(); }

 private:
  fs::path path_;
};

// Runs a file system call that reports through an error_code and turns a failure into an Error of
// kind Io that starts with `what`.
template <typename Action>
void io(const std::string& what, Action&& action) {
  std::error_code error;
  action(error);
  if (error) throw Error(fmt::format("{}: {}", what, error.message()), ErrorKind::Io);
}

// Atomically makes `link` a symbolic link to `target`.
void replace_symlink(const fs::path& target, const fs::path& link) {
  // The temporary link sits in the same folder as the final one, so a relative target means the
  // same from both and the rename stays within one file system. Creating the link directly would
  // fail if `link` already existed; the rename replaces it.
  const TempFile temp(link.parent_path() / fmt::format(".{}.{}.link", link.filename().string(), unique_suffix()));
  io(fmt::format("Could not create link {}", link.string()),
     [&](std::error_code& e) { fs::create_symlink(target, temp.path(), e); });
  io(fmt::format("Could not create link {}", link.string()),
     [&](std::error_code& e) { fs::rename(temp.path(), link, e); });
}

// Atomically writes `text` as the content of `file`.
void replace_file(const fs::path& file, std::string_view text) {
  TempFile temp(file.parent_path() / fmt::format(".{}.{}.tmp", file.filename().string(), unique_suffix()));
  {
    std::ofstream out(temp.path(), std::ios::binary | std::ios::trunc);
    out << text;
    // Closing flushes the buffer, so a write error such as a full disk shows in the stream state
    // before the rename puts the file in place.
    out.close();
    if (!out) throw Error(fmt::format("Could not write {}", file.string()), ErrorKind::Io);
  }
  io(fmt::format("Could not write {}", file.string()), [&](std::error_code& e) { fs::rename(temp.path(), file, e); });
}

}  // namespace

HubClient HubClient::build(HubClientOptions options) {
  const std::string_view endpoint = options.endpoint;
  const bool web = endpoint.starts_with("http://") || endpoint.starts_with("https://");
  const auto host_start = endpoint.find("//") + 2;
  if (!web || endpoint.size() <= host_start) {
    throw Error(fmt::format("Invalid hub endpoint \"{}\": expected an http:// or https:// address", endpoint),
                ErrorKind::InvalidData);
  }
  while (options.endpoint.ends_with('/')) options.endpoint.pop_back();
  return HubClient(std::move(options));
}

HubRepo HubClient::model(std::string repo_id, std::string revision) const {
  // One or two plain parts are allowed, as in "name" or "org/name". An empty id yields one empty
  // part, which is_plain_name refuses.
  const auto parts = split_path(repo_id);
  bool valid = !parts.empty() && parts.size() <= 2;
  for (const auto part : parts) valid = valid && is_plain_name(part);
  if (!valid) throw Error(fmt::format("Invalid repository id \"{}\"", repo_id), ErrorKind::InvalidData);
  if (!is_plain_name(revision)) throw Error(fmt::format("Invalid revision \"{}\"", revision), ErrorKind::InvalidData);
  return HubRepo(options_, std::move(repo_id), std::move(revision));
}

HubRepo::HubRepo(HubClientOptions options, std::string repo_id, std::string revision)
    : options_(std::move(options)), repo_id_(std::move(repo_id)), revision_(std::move(revision)) {}

// "org/name" becomes "models--org--name", so each repository is a single folder directly under the
// cache folder.
fs::path HubRepo::folder() const {
  std::string name = "models--";
  for (const char c : repo_id_) {
    if (c == '/') {
      name += "--";
    } else {
      name += c;
    }
  }
  return options_.cache_dir / name;
}

fs::path HubRepo::get(std::string_view path) const {
  check_repo_path(path);
  const fs::path repo = folder();
  const fs::path ref_file = repo / "refs" / revision_;

  // A hit returns without asking the hub, so a revision such as a branch name stays at the
  // recorded commit for files already cached.
  if (const auto commit = read_ref(ref_file)) {
    const fs::path cached = repo / "snapshots" / *commit / fs::path(path);
    std::error_code error;
    if (fs::exists(cached, error)) return cached;  // follows the link: the blob must exist too
  }
  // The revision may itself be a commit id whose snapshot is already there.
  {
    const fs::path cached = repo / "snapshots" / revision_ / fs::path(path);
    std::error_code error;
    if (fs::exists(cached, error)) return cached;
  }

  const fs::path blobs = repo / "blobs";
  std::error_code missing;
  // This must be read before the folders are created, because the clean-up after a failed download
  // depends on it.
  const bool new_repo = !fs::exists(repo, missing);
  io(fmt::format("Could not create cache folder {}", blobs.string()),
     [&](std::error_code& e) { fs::create_directories(blobs, e); });

  detail::DownloadRequest request;
  request.url = fmt::format("{}/{}/resolve/{}/{}", options_.endpoint, percent_encode(repo_id_),
                            percent_encode(revision_), percent_encode(path));
  request.progress = options_.progress;
  request.progress_label = std::string(path);
  std::optional<TempFile> temp;
  detail::DownloadResult result;
  try {
    temp.emplace(blobs / fmt::format(".{}.incomplete", unique_suffix()));
    request.target = temp->path();
    result = detail::http_download(request);
  } catch (...) {
    // The partial file has to go first: fs::remove deletes only empty folders, and the file would
    // keep `blobs` from being removed.
    temp.reset();
    // A failed first download leaves no folder that looks like a model; folders that hold
    // anything (another process's download) stay.
    if (new_repo) {
      std::error_code ignored;
      fs::remove(blobs, ignored);
      fs::remove(repo, ignored);
    }
    throw;
  }

  // A plain file server gives no commit id; the revision then names the snapshot.
  const std::string commit = result.commit.value_or(revision_);
  // Both names become path components below, so they are checked before use. If either check
  // throws, `temp` deletes the downloaded file.
  if (!is_plain_name(commit)) throw Error(fmt::format("The hub sent an invalid commit id \"{}\"", commit));
  const std::string blob_name = result.etag.value_or(result.sha256);
  if (!is_plain_name(blob_name)) throw Error(fmt::format("The hub sent an invalid ETag \"{}\"", blob_name));
  // Large files carry the SHA-256 of their content as ETag.
  const bool etag_is_sha256 =
      blob_name.size() == 64 && blob_name.find_first_not_of("0123456789abcdef") == std::string::npos;
  // Only an ETag of 64 lowercase hexadecimal digits is compared with the content; others merely
  // name the blob. Without an ETag the computed hash is the name and the comparison holds by
  // itself.
  if (etag_is_sha256 && blob_name != result.sha256) {
    throw Error(fmt::format("Download of {} is corrupt: its SHA-256 is {}, the hub announced {}", request.url,
                            result.sha256, blob_name));
  }

  const fs::path blob = blobs / blob_name;
  // The temporary file was made inside `blobs`, so this rename stays within one file system. An
  // existing blob of the same name is replaced.
  io(fmt::format("Could not store {}", blob.string()), [&](std::error_code& e) { fs::rename(temp->path(), blob, e); });
  temp->release();

  const fs::path snapshot_file = repo / "snapshots" / commit / fs::path(path);
  io(fmt::format("Could not create cache folder {}", snapshot_file.parent_path().string()),
     [&](std::error_code& e) { fs::create_directories(snapshot_file.parent_path(), e); });
  // The target is relative, so the cache folder can be moved as a whole. For "onnx/model.onnx" the
  // link reads "../../../blobs/{name}", one level up for each folder below the repository.
  replace_symlink(blob.lexically_relative(snapshot_file.parent_path()), snapshot_file);

  // The ref comes last, so a failure in an earlier step leaves the old ref in force. When the
  // commit equals the revision no ref is needed, since the second lookup above finds the snapshot
  // directly.
  if (commit != revision_ && read_ref(ref_file) != commit) {
    io(fmt::format("Could not create cache folder {}", ref_file.parent_path().string()),
       [&](std::error_code& e) { fs::create_directories(ref_file.parent_path(), e); });
    replace_file(ref_file, commit);
  }
  return snapshot_file;
}

}  // namespace corvane
