/*
 * Builds the errors that directory operations throw. The factories format their texts first and
 * then move the path and the I/O error into the new object, together with a kind that tells
 * callers which case they have. Open errors carry a message and a debug text, delete and lock
 * errors only the debug text. I/O errors are held through SharedIoError, so copies of an error
 * share one object.
 */
#include "kerrix/directory/directory_error.h"

#include <fmt/format.h>

#include "kerrix_common/debug_string.h"

namespace kerrix {
namespace {

std::string quoted_path(const std::filesystem::path& path) {
  return kerrix_common::quoted(path.string());
}

}  // namespace

// The error is moved into a shared constant object, so it cannot change under the errors that hold
// it.
SharedIoError share(kerrix_common::IoError error) {
  return std::make_shared<const kerrix_common::IoError>(std::move(error));
}

// An index of format 3 written by 0.19.2 and opened by a library of format 6 gives "Library
// version: 6, index version: 3", then advises a version for index format 3, "e.g. 0.19.x".
std::string Incompatibility::debug_string() const {
  return fmt::format(
      "Library version: {}, index version: {}. Change kerrix to a version compatible with index format {} (e.g. "
      "{}.{}.x) and rebuild your project.",
      library_version.index_format_version, index_version.index_format_version, index_version.index_format_version,
      index_version.major, index_version.minor);
}

OpenDirectoryError OpenDirectoryError::does_not_exist(std::filesystem::path path) {
  std::string message = fmt::format("Directory does not exist: '{}'.", path.string());
  std::string debug = fmt::format("DoesNotExist({})", quoted_path(path));
  // The path is moved from here, so both texts had to be formatted before this line. The null
  // pointer stands for the absent I/O error.
  return OpenDirectoryError(Kind::DoesNotExist, std::move(path), nullptr, std::move(message), std::move(debug));
}

OpenDirectoryError OpenDirectoryError::not_a_directory(std::filesystem::path path) {
  std::string message = fmt::format("Path exists but is not a directory: '{}'.", path.string());
  std::string debug = fmt::format("NotADirectory({})", quoted_path(path));
  return OpenDirectoryError(Kind::NotADirectory, std::move(path), nullptr, std::move(message), std::move(debug));
}

// io_error must not be null, as its debug text goes into both strings.
OpenDirectoryError OpenDirectoryError::io(SharedIoError io_error, std::filesystem::path directory_path) {
  std::string message = fmt::format("IoError '{}' while create directory in: '{}'.", io_error->debug_string(),
                                    quoted_path(directory_path));
  // Doubled braces are fmt's escape for single ones: the text reads IoError { io_error: ...,
  // directory_path: ... }.
  std::string debug = fmt::format("IoError {{ io_error: {}, directory_path: {} }}", io_error->debug_string(),
                                  quoted_path(directory_path));
  return OpenDirectoryError(Kind::IoError, std::move(directory_path), std::move(io_error), std::move(message),
                            std::move(debug));
}

OpenReadError OpenReadError::file_does_not_exist(std::filesystem::path path) {
  std::string message = fmt::format("Files does not exist: {}", quoted_path(path));
  std::string debug = fmt::format("FileDoesNotExist({})", quoted_path(path));
  return OpenReadError(Kind::FileDoesNotExist, std::move(path), nullptr, std::move(message), std::move(debug));
}

OpenReadError OpenReadError::io(SharedIoError io_error, std::filesystem::path filepath) {
  std::string message = fmt::format("IoError: '{}' happened while opening the following file for Read: {}.",
                                    io_error->debug_string(), filepath.string());
  std::string debug =
      fmt::format("IoError {{ io_error: {}, filepath: {} }}", io_error->debug_string(), quoted_path(filepath));
  // Moving io_error leaves a null pointer behind, so nothing may format it from here on.
  return OpenReadError(Kind::IoError, std::move(filepath), std::move(io_error), std::move(message), std::move(debug));
}

// This kind has neither a path nor an I/O error. What it carries instead is the pair of versions,
// set after construction because the constructor has no parameter for it.
OpenReadError OpenReadError::incompatible_index(Incompatibility incompatibility) {
  std::string message = "Index version unsupported: " + incompatibility.debug_string();
  std::string debug = "IncompatibleIndex(" + incompatibility.debug_string() + ")";
  OpenReadError error(Kind::IncompatibleIndex, {}, nullptr, std::move(message), std::move(debug));
  error.incompatibility_ = incompatibility;
  return error;
}

// Both texts hold the path, but only the debug text has it quoted by quoted_path.
OpenWriteError OpenWriteError::file_already_exists(std::filesystem::path path) {
  std::string message = fmt::format("File already exists: '{}'", path.string());
  std::string debug = fmt::format("FileAlreadyExists({})", quoted_path(path));
  return OpenWriteError(Kind::FileAlreadyExists, std::move(path), nullptr, std::move(message), std::move(debug));
}

OpenWriteError OpenWriteError::io(SharedIoError io_error, std::filesystem::path filepath) {
  std::string message =
      fmt::format("IoError '{}' while opening file for write: '{}'.", io_error->debug_string(), filepath.string());
  std::string debug =
      fmt::format("IoError {{ io_error: {}, filepath: {} }}", io_error->debug_string(), quoted_path(filepath));
  return OpenWriteError(Kind::IoError, std::move(filepath), std::move(io_error), std::move(message), std::move(debug));
}

// Callers tell this kind apart from the I/O kind: ManagedDirectory::collect_garbage counts a file
// that is already gone as deleted.
DeleteError DeleteError::file_does_not_exist(std::filesystem::path path) {
  std::string debug = fmt::format("FileDoesNotExist({})", quoted_path(path));
  return DeleteError(Kind::FileDoesNotExist, std::move(path), nullptr, std::move(debug));
}

DeleteError DeleteError::io(SharedIoError io_error, std::filesystem::path filepath) {
  std::string debug =
      fmt::format("IoError {{ io_error: {}, filepath: {} }}", io_error->debug_string(), quoted_path(filepath));
  return DeleteError(Kind::IoError, std::move(filepath), std::move(io_error), std::move(debug));
}

// The lock is held elsewhere; no I/O call failed, so there is no I/O error to carry.
LockError LockError::lock_busy() {
  return LockError(Kind::LockBusy, nullptr, "LockBusy");
}

// A lock error names no path, so the I/O error's own text is all the detail there is.
LockError LockError::io(SharedIoError io_error) {
  std::string debug = "IoError(" + io_error->debug_string() + ")";
  return LockError(Kind::IoError, std::move(io_error), std::move(debug));
}

}  // namespace kerrix
