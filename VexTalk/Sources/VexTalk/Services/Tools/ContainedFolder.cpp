/*
 * Walks a path below one opened root with a stack of open descriptors beside a stack of names, and
 * hands back where the walk stopped: a parent descriptor and the names left over. `resolve` keeps
 * the components still to do in a queue; a link puts its target's components at the front, so
 * linked and plain names go through the same loop. The resulting item holds descriptors instead of
 * a path text, so it keeps meaning the same folders if one above them is renamed. `hasParent()` or
 * a successful `createParents()` comes before `parent()` and `name()`.
 */
#include "Services/Tools/ContainedFolder.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The 41st link followed in one walk refuses the path, which also ends links that point at each
// other.
constexpr int kMaxLinks = 40;
// A component that changes kind while it is walked (a folder swapped for a link) is looked
// at again; this bounds the retries of one walk.
constexpr int kMaxSteps = 4096;

// An `O_PATH` descriptor cannot be read, but it anchors `*at` calls and needs no read permission
// on the folder. With `O_NOFOLLOW | O_DIRECTORY` a link or file in that place fails to open, so
// the caller must check `isValid()`.
std::shared_ptr<FileDescriptor> openPath(int folder, const char *name)
{
    return std::make_shared<FileDescriptor>(::openat(folder, name, O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC));
}

std::optional<std::string> readLink(int folder, const std::string &name)
{
    std::string target(PATH_MAX, '\0');
    const ssize_t length = ::readlinkat(folder, name.c_str(), target.data(), target.size());
    // `readlinkat` cuts a long target without an error, so a completely filled buffer counts as
    // cut and is refused.
    if (length < 0 || static_cast<size_t>(length) >= target.size())
        return std::nullopt;
    target.resize(static_cast<size_t>(length));
    return target;
}

// Splits without folding "..": a link target's ".." is walked on the disk.
PathComponents splitComponents(const std::string &path)
{
    PathComponents parts;
    size_t start = 0;
    while (start <= path.size()) {
        // Without a further slash `find` gives `npos`, which `min` turns into the end of the text.
        // "a//./b" yields "a" and "b".
        const size_t end = std::min(path.find('/', start), path.size());
        if (end > start && path.compare(start, end - start, ".") != 0)
            parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

} // namespace

PathComponents standardisedComponents(const std::string &path)
{
    PathComponents folded;
    for (std::string &part : splitComponents(path)) {
        if (part == "..") {
            // "/a/../../b" becomes {"b"}: the first ".." removes "a", the second finds nothing to
            // remove.
            if (!folded.empty())
                folded.pop_back();
        } else {
            folded.push_back(std::move(part));
        }
    }
    return folded;
}

bool startsWith(const PathComponents &whole, const PathComponents &prefix)
{
    // Comparing whole components keeps "/home/ab" from counting as below "/home/a". An empty
    // prefix fits any path.
    return whole.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), whole.begin());
}

ContainedItem::ContainedItem(std::shared_ptr<FileDescriptor> folder, PathComponents inside, PathComponents missing,
                             std::shared_ptr<FileDescriptor> root, std::string rootName)
    : m_folder(std::move(folder)), m_inside(std::move(inside)), m_missing(std::move(missing)), m_above(std::move(root)),
      m_rootName(std::move(rootName))
{
}

PathComponents ContainedItem::components() const
{
    PathComponents all = m_inside;
    all.insert(all.end(), m_missing.begin(), m_missing.end());
    return all;
}

int ContainedItem::parent() const
{
    return isRoot() ? m_above->get() : m_folder->get();
}

const std::string &ContainedItem::name() const
{
    // `front()` needs a name in `m_missing`; `resolve` leaves it empty just for the root item.
    return isRoot() ? m_rootName : m_missing.front();
}

int ContainedItem::open(int flags) const
{
    if (!hasParent()) {
        errno = ENOENT;
        return -1;
    }
    // Opening "." through the `O_PATH` descriptor gives a new one with the access asked for in
    // `flags`.
    if (isRoot())
        return ::openat(m_folder->get(), ".", flags | O_CLOEXEC);
    return ::openat(parent(), name().c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
}

bool ContainedItem::exists() const
{
    if (!hasParent())
        return false;
    struct stat status {};
    return ::fstatat(parent(), name().c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

bool ContainedItem::createParents()
{
    // Each round turns the first missing name into a walked folder; the last name is left for the
    // caller. Inside {a} with missing {b, c, d} ends as inside {a, b, c} with missing {d}.
    while (m_missing.size() > 1) {
        const std::string &next = m_missing.front();
        // `EEXIST` is accepted because another process may have made the folder meanwhile;
        // `openPath` then fails if a file or link stands there instead.
        if (::mkdirat(m_folder->get(), next.c_str(), 0777) != 0 && errno != EEXIST)
            return false;
        auto opened = openPath(m_folder->get(), next.c_str());
        if (!opened->isValid())
            return false;
        m_folder = std::move(opened);
        // `next` refers into `m_missing`, so the name is copied before the erase.
        m_inside.push_back(next);
        m_missing.erase(m_missing.begin());
    }
    return true;
}

ContainedFolder::ContainedFolder(const std::string &path)
    : m_root(std::make_shared<FileDescriptor>(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC))),
      m_given(standardisedComponents(path))
{
    if (!m_root->isValid())
        return;
    char *real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) {
        // Without the real path absolute link targets could not be judged, so the root is made
        // invalid and `isOpen()` turns false.
        m_root = std::make_shared<FileDescriptor>(-1);
        return;
    }
    m_real = standardisedComponents(real);
    std::free(real);
}

std::optional<PathComponents> ContainedFolder::componentsBelow(const PathComponents &absolute) const
{
    for (const PathComponents *base : {&m_given, &m_real}) {
        // With base /home/a/atlas, /home/a/atlas/docs/a.md gives {"docs", "a.md"}; the base itself
        // gives an empty list, which means the folder itself.
        if (startsWith(absolute, *base))
            return PathComponents(absolute.begin() + static_cast<std::ptrdiff_t>(base->size()), absolute.end());
    }
    return std::nullopt;
}

std::optional<ContainedItem> ContainedFolder::resolve(const PathComponents &components, LastLink last) const
{
    // `folders` holds one entry more than `names`: the root first, then the open folder of each
    // name. Both are pushed and popped together, so ".." returns to the folder the walk really
    // came from.
    std::vector<std::shared_ptr<FileDescriptor>> folders{m_root};
    PathComponents names;
    std::deque<std::string> pending(components.begin(), components.end());
    int links = 0;
    int steps = 0;

    auto aboveRoot = [&] {
        std::string above = "/";
        // Leaves out the root's own name: {home, a, atlas} opens "/home/a/". For "/" itself
        // nothing is left out and the name below becomes ".".
        for (size_t i = 0; i + 1 < m_real.size(); ++i)
            above += m_real[i] + "/";
        return std::make_shared<FileDescriptor>(::open(above.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    };
    auto item = [&](PathComponents missing) {
        const bool root = names.empty() && missing.empty();
        return ContainedItem(folders.back(), names, std::move(missing), root ? aboveRoot() : nullptr,
                             m_real.empty() ? std::string(".") : m_real.back());
    };

    while (!pending.empty()) {
        if (++steps > kMaxSteps)
            return std::nullopt;
        std::string part = std::move(pending.front());
        pending.pop_front();
        if (part == "..") {
            if (names.empty())
                return std::nullopt;
            names.pop_back();
            folders.pop_back();
            continue;
        }
        const bool isLast = pending.empty();
        struct stat status {};
        if (::fstatat(folders.back()->get(), part.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            // Nothing here yet (or not a folder): the rest is named, not walked; its ".." is
            // folded on the names, and must not climb above what was walked.
            PathComponents missing{part};
            for (std::string &rest : pending) {
                if (rest != "..") {
                    missing.push_back(std::move(rest));
                } else if (missing.empty()) {
                    return std::nullopt;
                } else {
                    missing.pop_back();
                }
            }
            // The unwalked names cancelled out, as in "x/..", so the item is the folder reached so
            // far and the code after the loop names it.
            if (missing.empty()) {
                pending.clear();
                continue;
            }
            return item(std::move(missing));
        }
        if (S_ISLNK(status.st_mode)) {
            if (isLast && last == LastLink::Keep)
                return item({part});
            if (++links > kMaxLinks)
                return std::nullopt;
            const std::optional<std::string> target = readLink(folders.back()->get(), part);
            if (!target)
                return std::nullopt;
            PathComponents targetParts = splitComponents(*target);
            if (target->starts_with('/')) {
                const PathComponents absolute = standardisedComponents(*target);
                if (!startsWith(absolute, m_real))
                    return std::nullopt;
                // An absolute target starts again at the root, so both stacks are cut back to it.
                // A relative target needs no reset, because the top of the stack is the folder
                // that holds the link.
                targetParts.assign(absolute.begin() + static_cast<std::ptrdiff_t>(m_real.size()), absolute.end());
                folders.resize(1);
                names.clear();
            }
            // With "a.md" still pending, a link to "../other" makes the queue "..", "other",
            // "a.md".
            pending.insert(pending.begin(), targetParts.begin(), targetParts.end());
            continue;
        }
        if (!S_ISDIR(status.st_mode)) {
            // A file in the last place is a normal item with its parent. With more names after it,
            // more than one is missing, so `hasParent()` is false.
            PathComponents missing{part};
            missing.insert(missing.end(), pending.begin(), pending.end());
            return item(std::move(missing));
        }
        auto opened = openPath(folders.back()->get(), part.c_str());
        if (!opened->isValid()) {
            pending.push_front(part);  // changed since the stat: look again
            continue;
        }
        folders.push_back(std::move(opened));
        names.push_back(std::move(part));
    }
    if (names.empty())
        return item({});
    // The walk ended inside a folder: name it from its parent.
    std::string own = names.back();
    names.pop_back();
    folders.pop_back();
    return item({own});
}
