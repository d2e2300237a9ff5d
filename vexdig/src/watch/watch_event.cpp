/*
 * Gives event kinds and watch errors a fixed text form for output and logs.
 */
#include "watch/watch_event.h"

#include <fmt/format.h>

namespace vexdig {

std::string_view event_kind_name(EventKind kind) {
  switch (kind) {
    case EventKind::Any: return "Any";
    case EventKind::Access: return "Access";
    case EventKind::Create: return "Create";
    case EventKind::Modify: return "Modify";
    case EventKind::Remove: return "Remove";
    case EventKind::Other: return "Other";
  }
  // Reached just when the value matches no enumerator, as after a cast from an integer.
  return "Other";
}

std::string debug_string(const WatchError& error) {
  const char* kind = error.kind == WatchErrorKind::QueueOverflow ? "QueueOverflow"
                     : error.kind == WatchErrorKind::WatchLimit  ? "WatchLimit"
                                                                 : "Io";
  std::string paths;
  for (const auto& path : error.paths) {
    if (!paths.empty()) paths += ", ";
    paths += fmt::format("{:?}", path.string());
  }
  // Doubled braces print as single ones, and {:?} quotes and escapes the text; two paths come out
  // as ["/p/a", "/p/b"].
  return fmt::format("WatchError {{ kind: {}, message: {:?}, paths: [{}] }}", kind, error.message, paths);
}

}  // namespace vexdig
