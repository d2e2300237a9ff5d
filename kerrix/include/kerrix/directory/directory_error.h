// The errors of Directory operations. Each is an exception type with a kind, the relative
// or full path it concerns and, for I/O failures, the I/O error shared through a pointer so
// that copies are cheap. `what()` is the display text (for DeleteError and LockError, which
// have none of their own, the debug form); `debug_string()` is the structured form shown
// inside KerrixError messages:
//
//   FileDoesNotExist("meta.json")
//   IoError { io_error: Os { code: 13, ... }, filepath: "x.idx" }
//   LockBusy
#pragma once

#include <exception>
#include <filesystem>
#include <memory>
#include <string>

#include "kerrix/version.h"
#include "kerrix_common/io_error.h"

namespace kerrix {

using SharedIoError = std::shared_ptr<const kerrix_common::IoError>;

[[nodiscard]] SharedIoError share(kerrix_common::IoError error);

// A file's footer names an index format this engine cannot read.
struct Incompatibility {
  Version library_version;
  Version index_version;

  // "Library version: 6, index version: 3. Change kerrix to a version compatible with index
  // format 3 (e.g. 0.15.x) and rebuild your project."
  [[nodiscard]] std::string debug_string() const;
};

// Base of the directory errors: message and debug form fixed at construction.
class DirectoryError : public std::exception {
 public:
  [[nodiscard]] const char* what() const noexcept override { return message_.c_str(); }
  [[nodiscard]] const std::string& message() const { return message_; }
  [[nodiscard]] const std::string& debug_string() const { return debug_; }
  // The I/O error of an IoError variant, else null.
  [[nodiscard]] const SharedIoError& io_error() const { return io_error_; }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 protected:
  DirectoryError(std::filesystem::path path, SharedIoError io_error, std::string message, std::string debug)
      : path_(std::move(path)),
        io_error_(std::move(io_error)),
        message_(std::move(message)),
        debug_(std::move(debug)) {}

 private:
  std::filesystem::path path_;
  SharedIoError io_error_;
  std::string message_;
  std::string debug_;
};

class OpenDirectoryError final : public DirectoryError {
 public:
  enum class Kind { DoesNotExist, NotADirectory, IoError };
  [[nodiscard]] static OpenDirectoryError does_not_exist(std::filesystem::path path);
  [[nodiscard]] static OpenDirectoryError not_a_directory(std::filesystem::path path);
  [[nodiscard]] static OpenDirectoryError io(SharedIoError io_error, std::filesystem::path directory_path);
  [[nodiscard]] Kind kind() const { return kind_; }

 private:
  OpenDirectoryError(Kind kind, std::filesystem::path path, SharedIoError io_error, std::string message,
                     std::string debug)
      : DirectoryError(std::move(path), std::move(io_error), std::move(message), std::move(debug)), kind_(kind) {}
  Kind kind_;
};

class OpenReadError final : public DirectoryError {
 public:
  enum class Kind { FileDoesNotExist, IoError, IncompatibleIndex };
  [[nodiscard]] static OpenReadError file_does_not_exist(std::filesystem::path path);
  [[nodiscard]] static OpenReadError io(SharedIoError io_error, std::filesystem::path filepath);
  [[nodiscard]] static OpenReadError incompatible_index(Incompatibility incompatibility);
  [[nodiscard]] Kind kind() const { return kind_; }
  // Set for IncompatibleIndex.
  [[nodiscard]] const Incompatibility& incompatibility() const { return incompatibility_; }

 private:
  OpenReadError(Kind kind, std::filesystem::path path, SharedIoError io_error, std::string message, std::string debug)
      : DirectoryError(std::move(path), std::move(io_error), std::move(message), std::move(debug)), kind_(kind) {}
  Kind kind_;
  Incompatibility incompatibility_;
};

class OpenWriteError final : public DirectoryError {
 public:
  enum class Kind { FileAlreadyExists, IoError };
  [[nodiscard]] static OpenWriteError file_already_exists(std::filesystem::path path);
  [[nodiscard]] static OpenWriteError io(SharedIoError io_error, std::filesystem::path filepath);
  [[nodiscard]] Kind kind() const { return kind_; }

 private:
  OpenWriteError(Kind kind, std::filesystem::path path, SharedIoError io_error, std::string message, std::string debug)
      : DirectoryError(std::move(path), std::move(io_error), std::move(message), std::move(debug)), kind_(kind) {}
  Kind kind_;
};

class DeleteError final : public DirectoryError {
 public:
  enum class Kind { FileDoesNotExist, IoError };
  [[nodiscard]] static DeleteError file_does_not_exist(std::filesystem::path path);
  [[nodiscard]] static DeleteError io(SharedIoError io_error, std::filesystem::path filepath);
  [[nodiscard]] Kind kind() const { return kind_; }

 private:
  DeleteError(Kind kind, std::filesystem::path path, SharedIoError io_error, std::string debug)
      : DirectoryError(std::move(path), std::move(io_error), debug, debug), kind_(kind) {}
  Kind kind_;
};

class LockError final : public DirectoryError {
 public:
  enum class Kind { LockBusy, IoError };
  [[nodiscard]] static LockError lock_busy();
  [[nodiscard]] static LockError io(SharedIoError io_error);
  [[nodiscard]] Kind kind() const { return kind_; }

 private:
  LockError(Kind kind, SharedIoError io_error, std::string debug)
      : DirectoryError({}, std::move(io_error), debug, debug), kind_(kind) {}
  Kind kind_;
};

}  // namespace kerrix
