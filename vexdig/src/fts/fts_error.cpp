/*
 * Turns failures of the search engine, of its directory layer and of the operating system into an
 * IndexError with a fault and a readable reason. The index_error overloads find the most specific
 * cause they can, and the helpers below pass a fault and reason pair back up. An errno value
 * decides first, then the kind of I/O error, then a fixed phrase for the operation that failed.
 * What nothing recognizes becomes Damaged, which is the one fault that IndexError::rebuilds
 * accepts, so the choice of fault here decides whether an index may be built again.
 */
#include "fts/fts_error.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

#include "fts/fts_store.h"
#include "kerrix/kerrix_error.h"

namespace vexdig::fts {
namespace {

namespace fs = std::filesystem;
using kerrix::KerrixError;
using kerrix_common::IoError;
using kerrix_common::IoErrorKind;

// NoSpace and NotWritable share the last sentence, because the reason that follows tells them
// apart. The switch has no default, so a compiler can warn when a new fault is not handled.
std::string heading(IndexFault fault, const fs::path& folder) {
  switch (fault) {
    case IndexFault::Damaged: return fmt::format("The full-text index at {} is damaged", quoted_path(folder));
    case IndexFault::Busy: return fmt::format("The full-text index at {} is in use", quoted_path(folder));
    case IndexFault::NoSpace:
    case IndexFault::NotWritable: break;
  }
  return fmt::format("The full-text index at {} cannot be written", quoted_path(folder));
}

// Only the file name is given, since the heading already names the folder. The text starts in
// lower case to follow the heading's colon.
std::string file_subject(const fs::path& path) {
  if (path.empty()) return "one of its files";
  return "its file " + path.filename().string();
}

// A code not listed, such as EIO, counts as Damaged and so leads to a rebuild.
IndexFault fault_of_code(int code) {
  switch (code) {
    case ENOSPC:
    case EDQUOT: return IndexFault::NoSpace;
    case EACCES:
    case EPERM:
    case EROFS: return IndexFault::NotWritable;
    default: return IndexFault::Damaged;
  }
}

// The fault and reason of an operating-system error on `subject`.
std::pair<IndexFault, std::string> code_reason(int code, const std::string& subject) {
  switch (code) {
    case ENOSPC: return {IndexFault::NoSpace, "no space is left on the device"};
    case EDQUOT: return {IndexFault::NoSpace, "the disk quota is used up"};
    case EROFS: return {IndexFault::NotWritable, "the file system is read-only"};
    case EACCES:
    case EPERM: return {IndexFault::NotWritable, subject + " may not be written (permission denied)"};
    case ENOENT: return {IndexFault::Damaged, subject + " is missing"};
    case EISDIR: return {IndexFault::Damaged, subject + " is a folder, not a file"};
    case ENOTDIR: return {IndexFault::Damaged, subject + " lies in a file, not a folder"};
    // The system's own text goes in parentheses, so an unexpected code can still be identified
    // from the message.
    default: return {fault_of_code(code), fmt::format("{} cannot be read ({})", subject, std::strerror(code))};
  }
}

std::pair<IndexFault, std::string> io_reason(const IoError& error, const std::string& subject) {
  // A code of 0 means that the error did not come from the operating system, so its kind has to
  // decide.
  if (error.os_code() != 0) return code_reason(error.os_code(), subject);
  switch (error.kind()) {
    case IoErrorKind::UnexpectedEof: return {IndexFault::Damaged, subject + " is cut short"};
    case IoErrorKind::NotFound: return {IndexFault::Damaged, subject + " is missing"};
    case IoErrorKind::PermissionDenied: return {IndexFault::NotWritable, subject + " may not be written (permission denied)"};
    default: return {IndexFault::Damaged, subject + " holds bytes that do not decode"};
  }
}

// A directory error: its own I/O error when it has one, else `otherwise`.
std::pair<IndexFault, std::string> directory_reason(const kerrix::DirectoryError& error, const std::string& subject,
                                                    std::string otherwise) {
  // The I/O error says more than the operation that failed: an open that hit EACCES must be
  // reported as NotWritable, not as a missing file.
  if (error.io_error()) return io_reason(*error.io_error(), subject);
  return {IndexFault::Damaged, subject + " " + otherwise};
}

constexpr std::string_view kUnreadableFormat = "was written in a format this vexdig cannot read";

// Each accessor gives a pointer that is null when the error is of another sort, so the tests run
// in turn until one matches. Errors with details of their own come first; the two kinds recognized
// by kind() alone follow, then the general answer.
std::pair<IndexFault, std::string> reason_of(const KerrixError& error) {
  if (const auto* open = error.open_directory_error()) {
    if (open->kind() == kerrix::OpenDirectoryError::Kind::NotADirectory) {
      return {IndexFault::Damaged, "its folder is a file, not a folder"};
    }
    return directory_reason(*open, "its folder", "is missing");
  }
  if (const auto* read = error.open_read_error()) {
    const std::string subject = file_subject(read->path());
    // Tested ahead of directory_reason, whose fallback would call the file missing although it
    // exists in an unreadable format.
    if (read->kind() == kerrix::OpenReadError::Kind::IncompatibleIndex) {
      return {IndexFault::Damaged, fmt::format("{} {}", subject, kUnreadableFormat)};
    }
    return directory_reason(*read, subject, "is missing");
  }
  if (const auto* write = error.open_write_error()) {
    return directory_reason(*write, file_subject(write->path()), "is there already, left by an earlier writer");
  }
  if (const auto* lock = error.lock_failure_payload()) {
    // Only a lock held by someone else is Busy. Other lock failures go by their I/O error, so a
    // read-only file system gives NotWritable.
    if (lock->error.kind() == kerrix::LockError::Kind::LockBusy) {
      return {IndexFault::Busy, "another writer holds its lock"};
    }
    return directory_reason(lock->error, "its lock file", "cannot be taken");
  }
  if (const auto* io = error.io_error()) return io_reason(**io, "one of its files");
  if (const auto* corruption = error.data_corruption_payload()) {
    // Without a known path the empty one is passed, which file_subject words as "one of its
    // files".
    return {IndexFault::Damaged, file_subject(corruption->filepath.value_or(fs::path())) + " holds data that does not decode"};
  }
  if (error.kind() == KerrixError::Kind::IncompatibleIndex) {
    return {IndexFault::Damaged, fmt::format("one of its files {}", kUnreadableFormat)};
  }
  if (error.kind() == KerrixError::Kind::DeserializeError) {
    return {IndexFault::Damaged, "a stored document does not decode"};
  }
  return {IndexFault::Damaged, "its data does not decode"};
}

}  // namespace

// The base class is initialized before the members, so the message is formatted from `reason`
// before the last initializer moves it away.
IndexError::IndexError(IndexFault fault, const fs::path& folder, std::string reason)
    : Error(fmt::format("{}: {}", heading(fault, folder), reason)), fault_(fault), reason_(std::move(reason)) {}

IndexError index_error(const KerrixError& error, const fs::path& folder) {
  auto [fault, reason] = reason_of(error);
  // The braces call the IndexError constructor implicitly, so it must not become explicit.
  return {fault, folder, std::move(reason)};
}

IndexError index_error(const std::exception& error, const fs::path& folder, const fs::path& file) {
  // The engine's own error type goes to the overload above, which can look at its details; the
  // cast pointer's static type selects that overload.
  if (const auto* engine_error = dynamic_cast<const KerrixError*>(&error)) return index_error(*engine_error, folder);
  if (const auto* io = dynamic_cast<const IoError*>(&error)) {
    auto [fault, reason] = io_reason(*io, file_subject(file));
    return {fault, folder, std::move(reason)};
  }
  if (const auto* directory = dynamic_cast<const kerrix::DirectoryError*>(&error)) {
    // The path recorded in the error is preferred, and `file` stands in only when that is empty.
    auto [fault, reason] =
        directory_reason(*directory, file_subject(directory->path().empty() ? file : directory->path()), "is missing");
    return {fault, folder, std::move(reason)};
  }
  return {IndexFault::Damaged, folder, file.empty() ? "its data does not decode" : file_subject(file) + " does not decode"};
}

IndexError index_error(int code, const fs::path& path, const fs::path& folder) {
  // An error on the index folder itself is worded "its folder"; file_subject would show its last
  // component as if it were a file.
  const std::string subject = path == folder ? "its folder" : file_subject(path);
  auto [fault, reason] = code_reason(code, subject);
  return {fault, folder, std::move(reason)};
}

}  // namespace vexdig::fts
