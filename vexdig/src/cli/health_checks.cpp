/*
 * Gathers the findings that the doctor command prints, each as an outcome with one line of text.
 * The cache folder is worked out once and handed to both the folder check and the model check, so
 * the two report on the same place. A problem a check recognises comes back as a Failed or Notice
 * result instead of an exception, which lets the later checks still run. The model is judged by
 * the files on disk, without loading it.
 */
#include "cli/health_checks.h"

#include <corvane/cache_dir.h>
#include <corvane/embedding_model.h>
#include <corvane/hub_client.h>
#include <fmt/format.h>
#include <onnxruntime_c_api.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "chunker/grammar_manager.h"
#include "chunker/syntax.h"
#include "embed/model_type.h"
#include "file/language.h"
#include "file/utf8.h"

namespace vexdig::cli {
namespace {

namespace fs = std::filesystem;

using Outcome = HealthCheck::Outcome;

// The files a model load fetches besides the graph and its extra files.
constexpr std::array<std::string_view, 4> kTokenizerFiles = {"tokenizer.json", "config.json", "special_tokens_map.json",
                                                             "tokenizer_config.json"};

HealthCheck check_runtime() {
  const OrtApiBase* base = OrtGetApiBase();
  const char* version = base->GetVersionString();
  // ORT_API_VERSION is fixed by the header at build time, while the version string comes from the
  // library in use. GetApi gives null when that library is too old for the header.
  if (base->GetApi(ORT_API_VERSION) == nullptr) {
    return {Outcome::Failed, fmt::format("ONNX Runtime {} does not provide API version {}", version, ORT_API_VERSION)};
  }
  return {Outcome::Passed, fmt::format("ONNX Runtime {} loaded", version)};
}

// Where model files are kept: HF_HOME when set (as the model loader does), else the
// package's cache folder.
fs::path model_cache_folder() {
  // An HF_HOME that is not valid UTF-8 is passed over as if it were unset.
  if (const char* home = std::getenv("HF_HOME"); home != nullptr && is_valid_utf8(home)) return home;
  return corvane::common::get_cache_dir();
}

HealthCheck check_cache_folder(const fs::path& folder) {
  if (auto problem = folder_write_problem(folder)) {
    return {Outcome::Failed, fmt::format("Model cache folder {} is not writable: {}", folder.string(), *problem)};
  }
  return {Outcome::Passed, fmt::format("Model cache folder {} is writable", folder.string())};
}

bool is_file(const fs::path& path) {
  struct stat status {};
  // stat follows symbolic links, so a snapshot entry that links to a file counts, while a link
  // whose target is gone counts as missing.
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// The default model's files in the hub cache layout: refs/main names the snapshot that
// holds them.
HealthCheck check_default_model(const fs::path& cache) {
  const ModelType model = ModelType::default_model();
  const corvane::ModelInfo* info = corvane::get_model_info(model.embedding_model());
  if (info == nullptr)
    return {Outcome::Failed, fmt::format("Model {} is missing from the catalogue", model.short_name())};
  const fs::path repo = corvane::HubClient::build({.cache_dir = cache}).model(info->hub_repo).folder();
  std::string commit;
  // When the ref cannot be read, commit stays empty, and expect then reports every file as missing
  // without looking in the snapshots folder.
  std::ifstream(repo / "refs" / "main") >> commit;
  std::vector<std::string> missing;
  const auto expect = [&](std::string_view file) {
    if (commit.empty() || !is_file(repo / "snapshots" / commit / file)) missing.emplace_back(file);
  };
  expect(info->model_file);
  for (const std::string& file : info->extra_files) expect(file);
  for (std::string_view file : kTokenizerFiles) expect(file);
  if (!missing.empty()) {
    // A model without extra files and without a ref gives 1 + 0 + 4 = 5 missing files. This is a
    // Notice because the first use fetches them, so it does not make the doctor command fail.
    return {Outcome::Notice,
            fmt::format("Model {} is not downloaded yet ({} of its files missing); it will be downloaded on first "
                        "use, or now with vexdig setup",
                        model.short_name(), missing.size())};
  }
  return {Outcome::Passed, fmt::format("Model {} is downloaded", model.short_name())};
}

HealthCheck check_grammars() {
  std::vector<std::string> failures;
  chunker::GrammarManager grammars;
  chunker::Parser parser;
  for (Language language : {Language::Rust, Language::Python, Language::JavaScript, Language::TypeScript}) {
    // The try block sits inside the loop so that one bad grammar is recorded and the remaining
    // languages are still tried.
    try {
      const auto grammar = grammars.get(language);
      // Thrown only to reach the handler below, which puts an absent grammar in the same list as
      // one that fails to load.
      if (!grammar) throw std::runtime_error("not compiled in");
      parser.set_language(grammar->handle);
    } catch (const std::exception& error) {
      failures.push_back(fmt::format("{} ({})", language_name(language), error.what()));
    }
  }
  if (!failures.empty())
    return {Outcome::Failed, fmt::format("Grammars failed to load: {}", fmt::join(failures, ", "))};
  return {Outcome::Passed, "Grammars loaded: Rust, Python, JavaScript, TypeScript"};
}

}  // namespace

std::optional<std::string> folder_write_problem(const fs::path& folder) {
  fs::path existing = folder;
  struct stat status {};
  // Climbs until something exists: for /a/b/c with only /a present, it tries /a/b and then stops
  // at /a.
  while (::stat(existing.c_str(), &status) != 0) {
    // Saved at once, because the path operations below may change errno before it is reported.
    const int error = errno;
    fs::path parent = existing.parent_path();
    // A relative path of one part has an empty parent, which stands for the current folder.
    if (parent.empty()) parent = ".";
    // Only a missing part is worth climbing past; an error such as denied access is reported where
    // it occurs. The root is its own parent, and "." maps back to ".", so the equality test keeps
    // the loop from running forever.
    if ((error != ENOENT && error != ENOTDIR) || parent == existing)
      return fmt::format("{}: {}", existing.string(), std::strerror(error));
    existing = parent;
  }
  // Also catches a plain file in the middle of the path: ENOTDIR makes the loop climb to that
  // file, which is then named here.
  if (!S_ISDIR(status.st_mode)) return fmt::format("{} is not a folder", existing.string());
  if (existing != folder) {
    // Creating an entry in a folder needs both write and search permission on it. The missing
    // folder is not created by this test.
    if (::access(existing.c_str(), W_OK | X_OK) != 0) {
      return fmt::format("cannot create it in {}: {}", existing.string(), std::strerror(errno));
    }
    return std::nullopt;
  }
  std::string probe = (folder / ".vexdig-doctor-XXXXXX").string();
  // mkstemp replaces the X characters in place, so probe holds the real name that is unlinked
  // afterwards.
  const int fd = ::mkstemp(probe.data());
  if (fd < 0) return std::strerror(errno);
  ::close(fd);
  ::unlink(probe.c_str());
  return std::nullopt;
}

std::vector<HealthCheck> run_health_checks() {
  const fs::path cache = model_cache_folder();
  // Braced initialisers are evaluated from left to right, so the checks run and are listed in this
  // order.
  return {check_runtime(), check_cache_folder(cache), check_default_model(cache), check_grammars()};
}

}  // namespace vexdig::cli
