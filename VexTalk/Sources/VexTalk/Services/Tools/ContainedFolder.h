// Opening items below one folder by file descriptors, so that no path, symbolic link or
// link swapped in mid-operation reaches outside it. The folder is opened once; a path below
// it is walked one component at a time with `openat(O_PATH | O_NOFOLLOW)`, and a link met on
// the way is read and its target walked the same way (relative to where the link stands; an
// absolute target only when it lies under the folder's real path), at most 40 links. A ".."
// that would leave the folder refuses the path. Operations then use `*at` calls on the
// parent descriptor with the last name.
//
//   ContainedFolder folder(u"/home/a/atlas"_s);
//   std::optional<ContainedItem> item = folder.resolve({"docs", "a.md"}, LastLink::Follow);
//   if (item && item->exists()) readAt(item->parent(), item->name());
#pragma once

#include "Platform/FileDescriptor.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

using PathComponents = std::vector<std::string>;

// Whether a link in the last place is walked to its target or taken as the item.
enum class LastLink { Follow, Keep };

// One resolved item: the deepest existing folder on its way (an open descriptor) and the
// components still below it. No components left means the folder itself.
class ContainedItem {
public:
    ContainedItem(std::shared_ptr<FileDescriptor> folder, PathComponents inside, PathComponents missing,
                  std::shared_ptr<FileDescriptor> root, std::string rootName);

    // The item's real components below the root folder.
    [[nodiscard]] PathComponents components() const;
    [[nodiscard]] bool isRoot() const { return m_inside.empty() && m_missing.empty(); }
    // Whether the parent folder exists (at most the last name is missing).
    [[nodiscard]] bool hasParent() const { return m_missing.size() <= 1; }
    // The parent's descriptor and the item's name there; for the root folder, the folder
    // above it and the root's own name. Only when `hasParent()`.
    [[nodiscard]] int parent() const;
    [[nodiscard]] const std::string &name() const;
    // Opens the item itself (`O_NOFOLLOW` below the root); -1 with errno set on failure.
    [[nodiscard]] int open(int flags) const;
    // Whether something (a link included) stands at the item's place.
    [[nodiscard]] bool exists() const;
    // Creates the missing parent folders (mode 0777 less umask); false with errno set.
    bool createParents();

private:
    std::shared_ptr<FileDescriptor> m_folder;
    PathComponents m_inside;
    PathComponents m_missing;
    std::shared_ptr<FileDescriptor> m_above;  // the root's parent, for the root item
    std::string m_rootName;
};

class ContainedFolder {
public:
    // Opens `path` (absolute); `isOpen()` tells whether that worked.
    explicit ContainedFolder(const std::string &path);

    [[nodiscard]] bool isOpen() const { return m_root->isValid(); }
    // The item at `components` below the folder, or nothing when the path leaves it.
    [[nodiscard]] std::optional<ContainedItem> resolve(const PathComponents &components, LastLink last) const;
    // The components of an absolute, standardised path below the folder (by the path as
    // given or by its real path), or nothing when it does not lie below it.
    [[nodiscard]] std::optional<PathComponents> componentsBelow(const PathComponents &absolute) const;

private:
    std::shared_ptr<FileDescriptor> m_root;
    PathComponents m_given;
    PathComponents m_real;
};

// `path` split at "/", "." and empty parts dropped, ".." folded into its parent (at the top
// it is dropped).
[[nodiscard]] PathComponents standardisedComponents(const std::string &path);
[[nodiscard]] bool startsWith(const PathComponents &whole, const PathComponents &prefix);
