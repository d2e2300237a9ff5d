/*
 * Keeps a map from watch descriptor to folder path and uses it to turn raw kernel events into
 * queue entries. add_root and handle place watches through watch_tree, which works down from one
 * folder, and handle drops subtrees through unwatch_tree. An event carries just a descriptor and a
 * bare name, so the map must change together with the kernel's watches, or later events would get
 * wrong paths.
 */
#include "watch/inotify_tree.h"

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "common/error.h"

namespace vexdig {
namespace {

namespace fs = std::filesystem;

// IN_ONLYDIR makes adding a watch fail with ENOTDIR on anything but a folder, and IN_DONT_FOLLOW
// keeps a symbolic link from being followed to its target.
constexpr std::uint32_t kFolderMask = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE | IN_MOVED_FROM |
                                      IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;

// The character after the prefix must be a slash: /p/a and /p/a/b are within /p/a, but /p/ab is
// not.
bool is_within(const fs::path& path, const fs::path& folder) {
  const std::string& p = path.native();
  const std::string& f = folder.native();
  return p.size() >= f.size() && p.compare(0, f.size(), f) == 0 && (p.size() == f.size() || p[f.size()] == '/');
}

WatchError watch_failure(const fs::path& folder, int error) {
  if (error == ENOSPC) {
    return {WatchErrorKind::WatchLimit,
            "inotify watch limit reached (raise fs.inotify.max_user_watches); changes below this folder are not seen",
            {folder}};
  }
  return {WatchErrorKind::Io, std::strerror(error), {folder}};
}

}  // namespace

void InotifyTree::add_root(const fs::path& root, DebounceQueue::Clock::time_point now) {
  if (!watch_tree(root, false, now)) {
    // Copied first, because building the message may overwrite errno.
    const int error = errno;
    throw Error(root.string() + ": " + std::strerror(error));
  }
  roots_.push_back(root);
}

void InotifyTree::handle(int wd, std::uint32_t mask, std::string_view name, DebounceQueue::Clock::time_point now) {
  if ((mask & IN_Q_OVERFLOW) != 0) {
    // Tested before the lookup, since descriptor -1 is in no map entry; the lost events may
    // concern any root, so all are named.
    queue_.add_error({WatchErrorKind::QueueOverflow, "inotify event queue overflowed; some changes were lost", roots_});
    return;
  }
  const auto folder = folders_.find(wd);
  // Events still unread when unwatch_tree dropped their descriptor end here, as does the
  // IN_IGNORED that inotify_rm_watch causes.
  if (folder == folders_.end()) return;
  if ((mask & IN_IGNORED) != 0) {
    folders_.erase(folder);
    return;
  }
  const fs::path path = name.empty() ? folder->second : folder->second / name;
  const bool is_dir = (mask & IN_ISDIR) != 0;
  if ((mask & (IN_DELETE_SELF | IN_MOVE_SELF)) != 0) {
    // The parent's watch reports the folder itself; only a root has no watched parent.
    for (const auto& root : roots_) {
      if (root == path) queue_.add(EventKind::Remove, path, now);
    }
    // A moved folder keeps its kernel watch and would go on reporting under its old path; a
    // deleted one loses it by itself, and IN_IGNORED then clears the entry.
    if ((mask & IN_MOVE_SELF) != 0) unwatch_tree(path);
    return;
  }
  if ((mask & (IN_CREATE | IN_MOVED_TO)) != 0) {
    queue_.add(EventKind::Create, path, now);
    // Entries may have appeared in the new folder before its watch was placed, so the scan reports
    // them as creations.
    if (is_dir && !watch_tree(path, true, now)) report_failure(path, errno);
  }
  if ((mask & (IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB)) != 0) queue_.add(EventKind::Modify, path, now);
  if ((mask & (IN_DELETE | IN_MOVED_FROM)) != 0) {
    queue_.add(EventKind::Remove, path, now);
    if (is_dir) unwatch_tree(path);
  }
}

bool InotifyTree::watch_tree(const fs::path& top, bool report, DebounceQueue::Clock::time_point now) {
  std::vector<fs::path> pending = {top};
  while (!pending.empty()) {
    const fs::path folder = std::move(pending.back());
    pending.pop_back();
    // The watch comes before the listing: an entry made in between is then seen by one or both,
    // where the reverse order could miss it.
    const int wd = ::inotify_add_watch(fd_, folder.c_str(), kFolderMask);
    if (wd < 0) {
      if (folder == top) return false;
      report_failure(folder, errno);
      continue;
    }
    folders_[wd] = folder;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) continue;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      fs::path child = folder / name;
      if (report) queue_.add(EventKind::Create, child, now);
      bool is_dir = entry->d_type == DT_DIR;
      // Some file systems leave the type unknown; lstat then decides, and a link to a folder does
      // not count as one.
      if (entry->d_type == DT_UNKNOWN) {
        struct stat status {};
        is_dir = ::lstat(child.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
      }
      if (is_dir) pending.push_back(std::move(child));
    }
    ::closedir(dir);
  }
  return true;
}

void InotifyTree::report_failure(const fs::path& folder, int error) {
  // A folder that vanished again, or turned out not to be one, is no failure.
  if (error != ENOENT && error != ENOTDIR) queue_.add_error(watch_failure(folder, error));
}

void InotifyTree::unwatch_tree(const fs::path& top) {
  // The map is ordered by neither path nor depth, so finding a subtree means testing each entry.
  for (auto it = folders_.begin(); it != folders_.end();) {
    if (is_within(it->second, top)) {
      ::inotify_rm_watch(fd_, it->first);
      it = folders_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace vexdig
