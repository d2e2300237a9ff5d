// The full-text engine's errors in words. Every engine error that leaves the full-text store
// is turned here into an IndexError: a sentence that says which file of the index failed and
// what is wrong with it, never the engine's debug forms, and the fault that tells the write
// paths what to do about it.
//
//   } catch (const kerrix::KerrixError& e) {
//     throw index_error(e, folder);   // "The full-text index at \"…/fts\" is damaged: its file … is cut short"
//   }
#pragma once

#include <exception>
#include <filesystem>
#include <string>

#include "common/error.h"

namespace kerrix {
class KerrixError;
}

namespace vexdig::fts {

enum class IndexFault {
  Damaged,      // a file is missing, cut short, altered or unreadable: rebuilt from the chunk records
  NoSpace,      // the disk or the quota is full
  NotWritable,  // permission denied or a read-only file system
  Busy,         // another process holds the index's writer lock
};

class IndexError : public Error {
 public:
  IndexError(IndexFault fault, const std::filesystem::path& folder, std::string reason);

  [[nodiscard]] IndexFault fault() const { return fault_; }
  // What is wrong, without the index's folder: "its file 1f….idx is cut short".
  [[nodiscard]] const std::string& reason() const { return reason_; }
  // Whether the index can simply be built again: only a damaged one.
  [[nodiscard]] bool rebuilds() const { return fault_ == IndexFault::Damaged; }

 private:
  IndexFault fault_;
  std::string reason_;
};

// The engine's error as an IndexError about the index in `folder`.
[[nodiscard]] IndexError index_error(const kerrix::KerrixError& error, const std::filesystem::path& folder);
// Any other failure inside the engine (a lower-level error that escaped conversion, a
// length the engine could not allocate) while it read `file` of the index, when known.
[[nodiscard]] IndexError index_error(const std::exception& error, const std::filesystem::path& folder,
                                     const std::filesystem::path& file = {});
// A failure of the operating system on `path` of the index (`errno` value `code`).
[[nodiscard]] IndexError index_error(int code, const std::filesystem::path& path, const std::filesystem::path& folder);

}  // namespace vexdig::fts
