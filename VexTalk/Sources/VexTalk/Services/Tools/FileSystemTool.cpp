/*
 * Carries out one file action on paths confined to a base folder and reports the outcome as a
 * ToolResult. `execute` copies the base path and runs `dispatch` on the thread pool; `dispatch`
 * opens the base in a Call, turns each path text into a checked Target and picks the action's
 * function. That function resolves the Target again into a ContainedItem and works through its
 * parent descriptor, so no later step relies on a full path text. Writes and copies are built
 * under a temporary name beside the destination and renamed into place. Search and tree share one
 * folder walk that guards against loops.
 */
#include "Services/Tools/FileSystemTool.h"

#include "Platform/CancelledError.h"
#include "Platform/Logger.h"
#include "Platform/ThreadPool.h"
#include "Services/Tools/ContainedFolder.h"
#include "Utilities/FilePaths.h"
#include "Utilities/Formatters.h"
#include "Utilities/TextRegex.h"
#include "Utilities/TextUtilities.h"

#include <QFile>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Counted in graphemes, not bytes or UTF-16 units.
constexpr qsizetype kMaxReadCharacters = 15000;
constexpr qint64 kDefaultDepth = 3;
constexpr qsizetype kMaxPatternLength = 1000;
// Several `*` in a pattern become several `.*`, which can make a match back up many times over a
// long name; this bounds that work.
constexpr std::chrono::milliseconds kPatternTimeLimit{250};
constexpr size_t kReadChunk = 1 << 16;

const QString kOutsidePath = QStringLiteral("Access denied: path is outside the indexed folder");
const QString kOutsideDestination = QStringLiteral("Access denied: destination is outside the indexed folder");

const Logger &fileSystemToolLogger()
{
    // Built on first use; the language makes that safe when pool threads arrive together.
    static const Logger instance(QStringLiteral("com.morlenco.vextalk.FileSystemTool"));
    return instance;
}

ToolResult success(const QString &output)
{
    return ToolResult{.success = true, .output = output, .error = std::nullopt};
}

// The default argument is evaluated at the place of the call, so it reads the errno of that
// moment. Nothing that may change errno can stand between the failed call and this one; the same
// goes for `systemFailure()`.
QString systemError(int code = errno)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

ToolResult systemFailure(int code = errno)
{
    return toolFailure(systemError(code));
}

qint64 depthArgument(const PlainMap &arguments)
{
    const auto found = arguments.find(QStringLiteral("depth"));
    if (found == arguments.end())
        return kDefaultDepth;
    // An argument of another type counts as absent and gives 3. Zero is passed on: search then
    // looks in the starting folder alone, and tree prints just "..." below the first line.
    if (const qint64 *depth = std::get_if<qint64>(&found->second))
        return *depth;
    return kDefaultDepth;
}

// System calls take a name's bytes while messages take text; `encoded` and `decoded` are the
// crossing points. The walks keep the bytes of every name they read, so an odd name still reaches
// the system unchanged.
std::string encoded(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}

QString decoded(const std::string &name)
{
    return QFile::decodeName(QByteArray::fromStdString(name));
}

QString joined(const PathComponents &components)
{
    QString path;
    for (const std::string &part : components)
        path += u'/' + decoded(part);
    // No components means the file system's root: {"home", "a"} gives "/home/a", an empty list
    // gives "/".
    return path.isEmpty() ? QStringLiteral("/") : path;
}

bool isFolderPath(const QString &base)
{
    // An empty base fails this test too, which is how an unset base is recognised.
    return base.startsWith(u'/');
}

// What one path argument names: the standardised path as shown, its components below the
// base as written (links not resolved).
struct Target {
    // Serves messages and logs; the work goes by `below`.
    QString shown;
    PathComponents below;
};

// One call's view of the base folder.
struct Call {
    QString base;
    ContainedFolder folder;

    // ContainedFolder wants an absolute path. For a base that is not one, a path expected not to
    // exist is opened instead, so that the folder reports itself as not open.
    explicit Call(const QString &basePath)
        : base(basePath), folder(isFolderPath(basePath) ? encoded(basePath) : std::string("/nonexistent\x01"))
    {
    }

    // The item `target` names, or nothing when it no longer lies inside.
    [[nodiscard]] std::optional<ContainedItem> item(const Target &target, LastLink last) const
    {
        // Walks the disk anew on each call, since links and folders may have changed after
        // `resolvePath` checked them. Callers must therefore handle an empty result even for a
        // Target that passed.
        return folder.resolve(target.below, last);
    }

    [[nodiscard]] std::optional<Target> resolvePath(const QString &requested) const
    {
        if (!isFolderPath(base)) {
            fileSystemToolLogger().warning(QStringLiteral("allowedBasePath is not set"));
            return std::nullopt;
        }
        // An empty request becomes the base itself. With base /home/a/atlas, "docs/../b.md"
        // becomes /home/a/atlas/b.md, while "../x" becomes /home/a/x and is refused below.
        const QString full = requested.startsWith(u'/') ? requested : base + u'/' + requested;
        const PathComponents components = standardisedComponents(encoded(full));
        const QString shown = joined(components);
        if (folder.isOpen()) {
            if (std::optional<PathComponents> below = folder.componentsBelow(components)) {
                // The item is thrown away; what counts is whether the path stays inside. A path
                // that does not exist yet passes, because the missing names are resolved without
                // being walked, and write and mkdir depend on that.
                if (folder.resolve(*below, LastLink::Follow))
                    return Target{shown, std::move(*below)};
            }
        }
        fileSystemToolLogger().warning(QStringLiteral("Blocked path traversal attempt: %1 resolved to %2").arg(requested, shown));
        return std::nullopt;
    }
};

// --- Listing -------------------------------------------------------------------------------

struct Entry {
    // The raw bytes, used for system calls; `text` may not turn back into them.
    std::string name;
    QString text;  // the name as shown
    bool isLink = false;
    bool isFolder = false;  // following links
};

struct Directory {
    // `fdopendir` takes the descriptor over, and `closedir` later closes it with the stream. If
    // `fdopendir` fails the descriptor still belongs to this object and is closed here, so a
    // caller never closes what it passed in.
    explicit Directory(int fd) : handle(fd >= 0 ? ::fdopendir(fd) : nullptr)
    {
        if (fd >= 0 && handle == nullptr)
            ::close(fd);
    }
    ~Directory()
    {
        if (handle != nullptr)
            ::closedir(handle);
    }
    // A copy would close the same stream twice.
    Directory(const Directory &) = delete;
    Directory &operator=(const Directory &) = delete;
    DIR *handle;
};

// The entries of the open folder `fd` (taken over), sorted by name; nothing with errno set.
std::optional<std::vector<Entry>> listEntries(int fd)
{
    Directory directory(fd);
    if (directory.handle == nullptr)
        return std::nullopt;
    const int folder = ::dirfd(directory.handle);
    std::vector<Entry> entries;
    // `readdir` returns null both at the end and on an error, and errno alone tells them apart. It
    // is cleared here and again after each entry, since the `fstatat` calls below may leave a
    // value behind.
    errno = 0;
    while (const dirent *found = ::readdir(directory.handle)) {
        const std::string name = found->d_name;
        if (name == "." || name == "..")
            continue;
        Entry entry{.name = name, .text = decoded(name)};
        struct stat status {};
        // Some file systems report no type in `d_type`, and a link needs a second look anyway, so
        // anything but a plain file or folder is asked for with `fstatat`.
        if (found->d_type == DT_REG || found->d_type == DT_DIR) {
            entry.isFolder = found->d_type == DT_DIR;
        } else if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
            entry.isLink = S_ISLNK(status.st_mode);
            entry.isFolder = S_ISDIR(status.st_mode);
            // This call follows the link. If it fails, as for a link to nothing, the entry stays a
            // non-folder.
            if (entry.isLink && ::fstatat(folder, name.c_str(), &status, 0) == 0)
                entry.isFolder = S_ISDIR(status.st_mode);
        }
        entries.push_back(std::move(entry));
        errno = 0;
    }
    if (errno != 0)
        return std::nullopt;
    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) { return a.text < b.text; });
    return entries;
}

int openFolder(const ContainedItem &item)
{
    // Listing needs a readable descriptor, so `O_PATH` would not do. `O_DIRECTORY` makes a file
    // fail with `ENOTDIR`, which `listDirectory` turns into its own message.
    return item.open(O_RDONLY | O_DIRECTORY);
}

ToolResult listDirectory(const Call &call, const Target &target)
{
    const std::optional<ContainedItem> item = call.item(target, LastLink::Follow);
    if (!item)
        return toolFailure(kOutsidePath);
    if (!item->exists())
        return toolFailure(QStringLiteral("Path does not exist: %1").arg(target.shown));
    const int fd = openFolder(*item);
    if (fd < 0 && errno == ENOTDIR)
        return toolFailure(QStringLiteral("Path is not a directory: %1").arg(target.shown));
    if (fd < 0)
        return systemFailure();
    // `listEntries` owns `fd` from here on, whether it succeeds or not.
    const std::optional<std::vector<Entry>> entries = listEntries(fd);
    if (!entries)
        return systemFailure();
    QStringList lines;
    for (const Entry &entry : *entries)
        lines.append(entry.text + (entry.isFolder ? QStringLiteral("/") : QString()));
    // The added slash can change the order: folder "a" sorts before "a.txt", but "a/" sorts after
    // it, because "." comes before "/".
    std::sort(lines.begin(), lines.end());
    return success(lines.isEmpty() ? QStringLiteral("(empty directory)") : lines.join(u'\n'));
}

// --- Reading -------------------------------------------------------------------------------

// Decodes UTF-8 chunk by chunk, keeps the first `keep` graphemes and counts all of them.
class GraphemeReader {
public:
    // `keep` limits the text held, not the counting. Bytes pass through `m_bytes` until they form
    // whole characters, then through `m_pending` until a grapheme is known to be finished. The
    // last call must pass `last` as true, or the end of the text stays in these buffers.
    explicit GraphemeReader(qsizetype keep) : m_keep(keep) {}

    // False when the bytes are not UTF-8.
    bool add(const QByteArray &bytes, bool last)
    {
        m_bytes += bytes;
        qsizetype complete = m_bytes.size();
        if (!last) {
            // Leave a sequence cut at the chunk's end for the next one.
            qsizetype start = complete;
            // Steps back over continuation bytes (10xxxxxx) to the lead byte of the final
            // character. If "é" (C3 A9) is cut after C3, C3 waits for the next chunk. A complete
            // multi-byte character at the end waits as well, which merely delays it.
            while (start > 0 && complete - start < 4 && (static_cast<unsigned char>(m_bytes[start - 1]) & 0xC0) == 0x80)
                --start;
            if (start > 0 && static_cast<unsigned char>(m_bytes[start - 1]) >= 0xC0)
                complete = start - 1;
        }
        // Strict decoding, so binary data ends the reading instead of turning into replacement
        // characters.
        const std::optional<QString> text = decodeUtf8Strict(m_bytes.first(complete));
        if (!text)
            return false;
        m_bytes.remove(0, complete);
        m_pending += *text;
        const qsizetype count = graphemeCount(m_pending);
        // The last grapheme may go on in the next chunk.
        const qsizetype settled = last ? count : count - 1;
        // With one grapheme or none pending nothing is certain yet; the text stays in `m_pending`.
        if (settled <= 0)
            return true;
        const QString done = graphemePrefix(m_pending, settled);
        // Takes just what still fits: with 14990 kept, a limit of 15000 and 30 settled, the first
        // 10 are appended.
        if (m_count < m_keep)
            m_kept += m_count + settled <= m_keep ? done : graphemePrefix(done, m_keep - m_count);
        // Goes on past the limit, because the truncation notice gives the file's full count.
        m_count += settled;
        // `done.size()` is in UTF-16 units, as `remove` needs; `settled` counts graphemes and
        // would cut at the wrong place.
        m_pending.remove(0, done.size());
        return true;
    }

    [[nodiscard]] qsizetype count() const { return m_count; }
    [[nodiscard]] const QString &kept() const { return m_kept; }

private:
    qsizetype m_keep;
    qsizetype m_count = 0;
    QByteArray m_bytes;
    QString m_pending;
    QString m_kept;
};

ToolResult readFile(const Call &call, const Target &target)
{
    const std::optional<ContainedItem> item = call.item(target, LastLink::Follow);
    if (!item)
        return toolFailure(kOutsidePath);
    if (!item->exists())
        return toolFailure(QStringLiteral("File does not exist: %1").arg(target.shown));
    FileDescriptor file(item->open(O_RDONLY));
    if (!file.isValid())
        return systemFailure();
    struct stat status {};
    // Asks the open descriptor, not the path, so the answer is about the very file that is read
    // next.
    if (::fstat(file.get(), &status) != 0)
        return systemFailure();
    if (S_ISDIR(status.st_mode))
        return toolFailure(QStringLiteral("Cannot read directory as file. Use 'list' action instead."));
    GraphemeReader reader(kMaxReadCharacters);
    QByteArray chunk(kReadChunk, Qt::Uninitialized);
    for (;;) {
        const ssize_t count = ::read(file.get(), chunk.data(), chunk.size());
        // A signal interrupted the read before any data came; it is simply tried again.
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return systemFailure();
        // The read of zero bytes at the end is handed on too, as the last chunk: it releases the
        // held bytes and the final grapheme. So the test for the end comes after this call.
        if (!reader.add(chunk.first(count), count == 0))
            return systemFailure(EILSEQ);
        if (count == 0)
            break;
    }
    // A file of exactly 15000 graphemes is returned whole, without the notice.
    if (reader.count() <= kMaxReadCharacters)
        return success(reader.kept());
    return success(reader.kept() + QStringLiteral("\n\n... (truncated, file has %1 characters)").arg(reader.count()));
}

// --- Writing and removing ------------------------------------------------------------------

std::string temporaryName(const std::string &name)
{
    // One generator per thread, so pool threads share no state and need no lock.
    static thread_local std::mt19937_64 random{std::random_device{}()};
    // The cut at 100 bytes keeps the result short even for a long name: 1 + 100 + 9 for
    // ".vextalk-" + at most 20 digits is 130 bytes, below the usual limit of 255 for a file name.
    return "." + name.substr(0, 100) + ".vextalk-" + std::to_string(random());
}

// Writes `bytes` beside `name` under a fresh name and renames it over `name`.
bool writeAt(int folder, const std::string &name, const QByteArray &bytes)
{
    const std::string temporary = temporaryName(name);
    // `O_EXCL` makes the open fail if the name is taken, so an existing file or link is not
    // written through.
    FileDescriptor file(::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!file.isValid())
        return false;
    // The order matters: the data is flushed before the rename, so the final name does not come to
    // stand for contents still on their way to the disk. The file lies in the same folder, so the
    // rename stays in one file system and a reader finds either the old or the new contents.
    if (!writeAll(file.get(), bytes) || ::fsync(file.get()) != 0 || !file.close()
        || ::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) {
        // `unlinkat` may overwrite errno, and the caller builds its message from it.
        const int saved = errno;
        ::unlinkat(folder, temporary.c_str(), 0);
        errno = saved;
        return false;
    }
    return true;
}

ToolResult writeFile(const Call &call, const Target &target, const QString &content)
{
    // A link in the last place is walked to its target, so the target is replaced and the link
    // remains.
    std::optional<ContainedItem> item = call.item(target, LastLink::Follow);
    if (!item)
        return toolFailure(kOutsidePath);
    // Comes before `parent()`, which is valid only once at most one name is missing. Folders made
    // here stay even if the write then fails.
    if (!item->createParents())
        return systemFailure();
    if (item->isRoot())
        return systemFailure(EISDIR);
    if (!writeAt(item->parent(), item->name(), content.toUtf8()))
        return systemFailure();
    return success(QStringLiteral("File written successfully: %1").arg(target.shown));
}

// Removes `name` in `folder`, a folder with its contents; links are removed, never followed.
bool removeAt(int folder, const std::string &name)
{
    // Tried first because it removes files and links in one step and cannot remove a folder's
    // contents. Linux answers `EISDIR` for a folder, POSIX names `EPERM`; other errors are final.
    if (::unlinkat(folder, name.c_str(), 0) == 0)
        return true;
    if (errno != EISDIR && errno != EPERM)
        return false;
    // `O_NOFOLLOW` makes this fail if the folder was swapped for a link since the `unlinkat`.
    const int inner = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (inner < 0)
        return false;
    // `listEntries` closes `inner`, so a duplicate is kept for removing the entries.
    FileDescriptor held(::dup(inner));
    const std::optional<std::vector<Entry>> entries = listEntries(inner);
    if (!entries)
        return false;
    // Stops at the first failure; entries removed up to then are gone.
    for (const Entry &entry : *entries) {
        if (!removeAt(held.get(), entry.name))
            return false;
    }
    // Works on an empty folder only, so something added during the loop makes the removal fail.
    return ::unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0;
}

ToolResult deleteItem(const Call &call, const Target &target)
{
    // `Keep` makes a link in the last place the thing deleted, and its target stays. Links earlier
    // on the path are still followed.
    const std::optional<ContainedItem> item = call.item(target, LastLink::Keep);
    if (!item)
        return toolFailure(kOutsidePath);
    if (!item->exists())
        return toolFailure(QStringLiteral("Path does not exist: %1").arg(target.shown));
    if (!removeAt(item->parent(), item->name()))
        return systemFailure();
    return success(QStringLiteral("Deleted: %1").arg(target.shown));
}

ToolResult checkExists(const Call &call, const Target &target)
{
    const std::optional<ContainedItem> item = call.item(target, LastLink::Follow);
    struct stat status {};
    // A path that left the base since the check, has no parent or is missing gives the answer
    // "false", not a failure. A link is followed, so one that points at nothing also gives
    // "false".
    if (!item || !item->hasParent() || ::fstatat(item->parent(), item->name().c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return success(QStringLiteral("false"));
    return success(S_ISDIR(status.st_mode) ? QStringLiteral("true (directory)") : QStringLiteral("true (file)"));
}

QDateTime dateOf(const struct statx_timestamp &time)
{
    // Whole milliseconds: 2 s and 345678901 ns give 2345.
    return QDateTime::fromMSecsSinceEpoch(time.tv_sec * 1000 + time.tv_nsec / 1000000);
}

ToolResult getInfo(const Call &call, const Target &target)
{
    // Describes a link itself, not its target; it is then reported as "Type: File", like
    // everything that is not a folder.
    const std::optional<ContainedItem> item = call.item(target, LastLink::Keep);
    if (!item)
        return toolFailure(kOutsidePath);
    if (!item->exists())
        return toolFailure(QStringLiteral("Path does not exist: %1").arg(target.shown));
    struct statx status {};
    // `statx` is used because plain `stat` has no creation time. A file system may not supply each
    // field, so `stx_mask` is asked before a line is added, and a missing value leaves its line
    // out.
    if (::statx(item->parent(), item->name().c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &status) != 0)
        return systemFailure();
    QStringList lines{QStringLiteral("Path: %1").arg(target.shown),
                      S_ISDIR(status.stx_mode) ? QStringLiteral("Type: Directory") : QStringLiteral("Type: File")};
    if (status.stx_mask & STATX_SIZE)
        lines.append(QStringLiteral("Size: %1").arg(formatByteCount(static_cast<qint64>(status.stx_size))));
    if (status.stx_mask & STATX_BTIME)
        lines.append(QStringLiteral("Created: %1").arg(formatDateStyle(dateOf(status.stx_btime), DateTimeStyle::Medium, DateTimeStyle::Short)));
    if (status.stx_mask & STATX_MTIME)
        lines.append(QStringLiteral("Modified: %1").arg(formatDateStyle(dateOf(status.stx_mtime), DateTimeStyle::Medium, DateTimeStyle::Short)));
    return success(lines.join(u'\n'));
}

ToolResult makeDirectory(const Call &call, const Target &target)
{
    std::optional<ContainedItem> item = call.item(target, LastLink::Follow);
    if (!item)
        return toolFailure(kOutsidePath);
    if (item->exists())
        return toolFailure(QStringLiteral("Path already exists: %1").arg(target.shown));
    // `parent()` may be read only after `createParents()` succeeded; the `||` guarantees that
    // order. Parents already made stay if a later step fails.
    if (!item->createParents() || ::mkdirat(item->parent(), item->name().c_str(), 0777) != 0)
        return systemFailure();
    return success(QStringLiteral("Created directory: %1").arg(target.shown));
}

// --- Copying and moving --------------------------------------------------------------------

// Copies `name` in `from` to the new name `to` in `into`: files by content, folders with
// their contents, links as links.
bool copyAt(int from, const std::string &name, int into, const std::string &to)
{
    struct stat status {};
    // The link itself is examined, so a linked folder is copied as a link and its contents are not
    // walked.
    if (::fstatat(from, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    if (S_ISLNK(status.st_mode)) {
        const std::string target(PATH_MAX, '\0');
        std::string link = target;
        const ssize_t length = ::readlinkat(from, name.c_str(), link.data(), link.size());
        if (length < 0)
            return false;
        link.resize(static_cast<size_t>(length));
        // The target text is copied unchanged, so a relative target is read from the link's new
        // place.
        return ::symlinkat(link.c_str(), into, to.c_str()) == 0;
    }
    if (S_ISDIR(status.st_mode)) {
        const int source = ::openat(from, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (source < 0)
            return false;
        // `listEntries` closes `source`; the duplicate serves the recursive copies.
        FileDescriptor sourceHeld(::dup(source));
        const std::optional<std::vector<Entry>> entries = listEntries(source);
        // The entries are read before the new folder is made, so the list cannot contain it.
        if (!entries || ::mkdirat(into, to.c_str(), status.st_mode & 07777) != 0)
            return false;
        FileDescriptor copy(::openat(into, to.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!copy.isValid())
            return false;
        // Stops at the first entry that fails. The partial copy is left to `copyReplacing`, which
        // removes it.
        return std::all_of(entries->begin(), entries->end(),
                           [&](const Entry &entry) { return copyAt(sourceHeld.get(), entry.name, copy.get(), entry.name); });
    }
    if (!S_ISREG(status.st_mode))
        return true;  // devices, sockets and pipes are not copied
    FileDescriptor source(::openat(from, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    // `O_EXCL` requires a new name, which the temporary name and the freshly made folder provide.
    // The permission bits come from the source, less the umask.
    FileDescriptor copy(::openat(into, to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, status.st_mode & 07777));
    if (!source.isValid() || !copy.isValid())
        return false;
    QByteArray chunk(kReadChunk, Qt::Uninitialized);
    for (;;) {
        const ssize_t count = ::read(source.get(), chunk.data(), chunk.size());
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return false;
        if (count == 0)
            break;
        if (!writeAll(copy.get(), chunk.first(count)))
            return false;
    }
    // Some write errors show up only on closing, so its result decides whether the copy succeeded.
    return copy.close();
}

// Puts `name` in `from` at `to` in `into`, replacing what is there only once the new item
// is in place: a swap (the old item then removed), or, where the file system cannot swap,
// the old item set aside and put back on failure.
bool replaceAt(int from, const std::string &name, int into, const std::string &to)
{
    // Succeeds at once if nothing stands at `to`. `EEXIST` means something does, `EINVAL` that the
    // file system may not know the flag; other errors, such as `EXDEV` between file systems, go
    // back to the caller.
    if (::renameat2(from, name.c_str(), into, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EEXIST && errno != EINVAL)
        return false;
    if (::renameat2(from, name.c_str(), into, to.c_str(), RENAME_EXCHANGE) == 0)
        return removeAt(from, name);
    // After the swap the old item stood under the source's name and was removed there. Reaching
    // this line with `EINVAL` means swapping is not supported, so plain renames follow.
    if (errno != EINVAL)
        return false;
    const std::string aside = temporaryName(to);
    if (::renameat(into, to.c_str(), into, aside.c_str()) != 0)
        return false;
    if (::renameat(from, name.c_str(), into, to.c_str()) != 0) {
        // Putting the old item back may change errno, while the caller needs the reason for the
        // first failure.
        const int saved = errno;
        ::renameat(into, aside.c_str(), into, to.c_str());
        errno = saved;
        return false;
    }
    return removeAt(into, aside);
}

bool copyReplacing(int from, const std::string &name, int into, const std::string &to)
{
    // The slow copy goes to a temporary name in the destination's own folder, so a half-made item
    // does not appear at `to` and the last step is a rename within one folder.
    const std::string temporary = temporaryName(to);
    if (copyAt(from, name, into, temporary) && replaceAt(into, temporary, into, to))
        return true;
    const int saved = errno;
    // Clears away whatever the failed attempt left under the temporary name; errno is kept because
    // this may change it.
    removeAt(into, temporary);
    errno = saved;
    return false;
}

enum class Transfer { Copy, Move };

ToolResult transferItem(const Call &call, const Target &source, const Target &destination, Transfer kind)
{
    // The source is taken as it stands, so a link is moved or copied as a link, while a link as
    // destination is walked to its target.
    const std::optional<ContainedItem> from = call.item(source, LastLink::Keep);
    if (!from)
        return toolFailure(kOutsidePath);
    if (!from->exists())
        return toolFailure(QStringLiteral("Source does not exist: %1").arg(source.shown));
    std::optional<ContainedItem> to = call.item(destination, LastLink::Follow);
    if (!to)
        return toolFailure(kOutsideDestination);
    QString shownDestination = destination.shown;
    struct stat status {};
    // An existing folder as destination receives the item: "a.md" to "docs" means "docs/a.md".
    // This is done once, so a folder already at that place is replaced as a whole, not merged.
    if (to->hasParent() && ::fstatat(to->parent(), to->name().c_str(), &status, 0) == 0 && S_ISDIR(status.st_mode)) {
        // The root item has no components of its own, so its name comes from the folder above.
        const std::string own = from->isRoot() ? from->name() : from->components().back();
        Target inside{shownDestination + (shownDestination.endsWith(u'/') ? QString() : QStringLiteral("/")) + decoded(own), destination.below};
        inside.below.push_back(own);
        to = call.item(inside, LastLink::Follow);
        if (!to)
            return toolFailure(kOutsideDestination);
        shownDestination = inside.shown;
    }
    // Both lists are real components with links resolved, so two spellings of one place compare
    // equal.
    const PathComponents sourceParts = from->components();
    const PathComponents destinationParts = to->components();
    struct stat sourceStatus {};
    ::fstatat(from->parent(), from->name().c_str(), &sourceStatus, AT_SYMLINK_NOFOLLOW);
    // The destination is the source or holds it: nothing is removed, and the platform's
    // answer is that the item exists.
    if (startsWith(sourceParts, destinationParts))
        return systemFailure(EEXIST);
    // A folder cannot go into itself: source {a} and destination {a, b} are refused. Both tests
    // come before `createParents()`, so a refused transfer makes no folders.
    if (S_ISDIR(sourceStatus.st_mode) && startsWith(destinationParts, sourceParts))
        return systemFailure(EINVAL);
    if (!to->createParents())
        return systemFailure();
    bool done = false;
    if (kind == Transfer::Move) {
        done = replaceAt(from->parent(), from->name(), to->parent(), to->name());
        // A rename cannot cross file systems, so the move becomes a copy followed by removing the
        // source. If that removal fails, the copy remains at the destination and the action
        // reports a failure.
        if (!done && errno == EXDEV)
            done = copyReplacing(from->parent(), from->name(), to->parent(), to->name()) && removeAt(from->parent(), from->name());
    } else {
        done = copyReplacing(from->parent(), from->name(), to->parent(), to->name());
    }
    if (!done)
        return systemFailure();
    const QString word = kind == Transfer::Copy ? QStringLiteral("Copied") : QStringLiteral("Moved");
    return success(QStringLiteral("%1: %2 \u2192 %3").arg(word, source.shown, shownDestination));
}

// --- Searching and the tree ----------------------------------------------------------------

// A wildcard pattern compiled once for a walk. A pattern that does not compile, is too long
// or runs out of time on a name falls back to the substring test from then on.
class PatternMatcher {
public:
    // The fallback is the pattern in lower case without its stars: "*.PNG" looks for ".png"
    // anywhere in the name.
    explicit PatternMatcher(const QString &pattern) : m_fallback(lowercased(QString(pattern).remove(u'*')))
    {
        if (pattern.size() > kMaxPatternLength) {
            fileSystemToolLogger().warning(QStringLiteral("Pattern longer than %1 characters, matching as text").arg(kMaxPatternLength));
            return;
        }
        QString expression = pattern;
        // Dots are escaped first; otherwise the dots brought in for `*` and `?` would be escaped
        // too. "*.p?g" becomes ".*\.p.g".
        expression.replace(u'.', QStringLiteral("\\.")).replace(u'*', QStringLiteral(".*")).replace(u'?', u'.');
        try {
            // The anchors make the pattern cover the whole name. A text such as "a(*" does not
            // compile; the empty handler then leaves `m_regex` unset and names are searched for
            // "a(".
            m_regex.emplace(u'^' + expression + u'$', TextRegex::Options{.caseInsensitive = true, .timeLimit = kPatternTimeLimit});
        } catch (const RegexError &) {
        }
    }

    [[nodiscard]] bool matches(const QString &name)
    {
        if (m_regex) {
            try {
                return m_regex->firstMatch(name).has_value();
            } catch (const RegexError &error) {
                fileSystemToolLogger().warning(QStringLiteral("Pattern timed out on %1, matching as text: %2").arg(name, error.description()));
                // Dropping the expression means a slow pattern uses up its time limit on one name
                // at most, not on each name of the walk.
                m_regex.reset();
            }
        }
        return lowercased(name).contains(m_fallback);
    }

private:
    std::optional<TextRegex> m_regex;
    QString m_fallback;
};

using FolderIdentity = std::pair<dev_t, ino_t>;

// Walks folders below the base by descriptors: a linked folder is entered only when its
// target lies inside, and no folder already on the walk's path is entered again.
struct FolderWalk {
    // A reference, so the Call must outlive the walk.
    const Call &call;
    // Holds the folders from the start down to the current one, not everything visited: a folder
    // reached by two separate links is walked twice, while a link back to an enclosing folder is
    // cut.
    std::set<FolderIdentity> onPath;

    // Opens the folder entry `entry` of the folder at `below` for walking, or -1.
    int enter(int folder, const PathComponents &below, const Entry &entry)
    {
        if (!entry.isFolder)
            return -1;
        int fd = -1;
        if (entry.isLink) {
            PathComponents inner = below;
            inner.push_back(entry.name);
            // Resolved from the base through the names walked so far, so a link leading outside
            // yields no item and is not entered.
            const std::optional<ContainedItem> item = call.folder.resolve(inner, LastLink::Follow);
            fd = item ? openFolder(*item) : -1;
        } else {
            fd = ::openat(folder, entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        struct stat status {};
        // Device and inode identify a folder whatever name led to it. If they cannot be read the
        // folder is skipped, since a loop could not be noticed.
        if (fd >= 0 && (::fstat(fd, &status) != 0 || onPath.contains({status.st_dev, status.st_ino}))) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
};

struct SearchWalk : FolderWalk {
    PatternMatcher matcher;
    qint64 maxDepth;
    QStringList found;

    void search(int fd, const PathComponents &below, const QString &relative, const QString &shown, qint64 depth)
    {
        // `search` owns `fd`, so it is closed on this way out too. The limit is inclusive and the
        // start has depth 0: with 3, "a/b/c/x" is still found, but the contents of a folder
        // "a/b/c/d" are not.
        if (depth > maxDepth) {
            ::close(fd);
            return;
        }
        struct stat status {};
        const bool identified = ::fstat(fd, &status) == 0;
        // Made before `listEntries`, which closes `fd`; the duplicate is the anchor for entering
        // subfolders.
        const int held = ::dup(fd);
        const std::optional<std::vector<Entry>> entries = listEntries(fd);
        FileDescriptor folder(held);
        // A folder that cannot be read is logged and left out, and the walk goes on with its
        // siblings.
        if (!entries || !identified) {
            fileSystemToolLogger().warning(QStringLiteral("Error searching %1: %2").arg(shown, systemError()));
            return;
        }
        onPath.insert({status.st_dev, status.st_ino});
        for (const Entry &entry : *entries) {
            const QString &name = entry.text;
            const QString path = relative.isEmpty() ? name : relative + u'/' + name;
            // A match does not end the descent: a matching folder is listed and its contents are
            // searched as well.
            if (matcher.matches(name))
                found.append(entry.isFolder ? path + u'/' : path);
            const int sub = enter(folder.get(), below, entry);
            if (sub >= 0) {
                PathComponents inner = below;
                inner.push_back(entry.name);
                search(sub, inner, path, shown + u'/' + name, depth + 1);
            }
        }
        // Undone on leaving, so that a sibling branch may enter the same folder through a link.
        onPath.erase({status.st_dev, status.st_ino});
    }
};

ToolResult searchFiles(const Call &call, const Target &target, const QString &pattern, qint64 maxDepth)
{
    SearchWalk walk{{call, {}}, PatternMatcher(pattern), maxDepth, {}};
    const std::optional<ContainedItem> item = call.item(target, LastLink::Follow);
    const int fd = item ? openFolder(*item) : -1;
    // A start that cannot be opened is logged and then answered like an empty result, not as a
    // failure.
    if (fd < 0)
        fileSystemToolLogger().warning(QStringLiteral("Error searching %1: %2").arg(target.shown, systemError()));
    else
        walk.search(fd, target.below, QString(), target.shown, 0);
    if (walk.found.isEmpty())
        return success(QStringLiteral("No files matching '%1' found").arg(pattern));
    // The walk yields each folder before its contents; sorting orders the complete relative paths
    // instead.
    std::sort(walk.found.begin(), walk.found.end());
    return success(QStringLiteral("Found %1 item(s) matching '%2':\n").arg(walk.found.size()).arg(pattern) + walk.found.join(u'\n'));
}

struct TreeWalk : FolderWalk {
    qint64 maxDepth;
    QStringList lines;

    void buildTree(int fd, const PathComponents &below, const QString &shown, const QString &prefix, qint64 depth)
    {
        FileDescriptor owned(fd);
        // Here the limit is exclusive: with 1, the start's entries are shown and each folder among
        // them that can be entered gets a "..." line, even an empty one.
        if (depth >= maxDepth) {
            lines.append(prefix + QStringLiteral("└── ..."));
            return;
        }
        struct stat status {};
        const bool identified = ::fstat(fd, &status) == 0;
        // `listEntries` closes the duplicate, while `fd` stays open in `owned` for `enter`.
        const std::optional<std::vector<Entry>> entries = listEntries(::dup(fd));
        if (!entries || !identified) {
            fileSystemToolLogger().warning(QStringLiteral("Error reading %1: %2").arg(shown, systemError()));
            return;
        }
        onPath.insert({status.st_dev, status.st_ino});
        for (size_t index = 0; index < entries->size(); ++index) {
            const Entry &entry = (*entries)[index];
            const bool isLast = index + 1 == entries->size();
            const QString &name = entry.text;
            lines.append(prefix + (isLast ? QStringLiteral("└── ") : QStringLiteral("├── ")) + name
                         + (entry.isFolder ? QStringLiteral("/") : QString()));
            PathComponents inner = below;
            inner.push_back(entry.name);
            // Gives -1 for a file, a link leading outside or a folder already on the path. The
            // entry's own line is already written, so such a folder appears without contents.
            const int sub = enter(fd, below, entry);
            if (sub >= 0)
                buildTree(sub, inner, shown + u'/' + name, prefix + (isLast ? QStringLiteral("    ") : QStringLiteral("│   ")), depth + 1);
        }
        onPath.erase({status.st_dev, status.st_ino});
    }
};

ToolResult showTree(const Call &call, const Target &target, qint64 maxDepth)
{
    // The first line is set here, so it is the whole answer if the folder cannot be opened.
    TreeWalk walk{{call, {}}, maxDepth, {lastPathComponent(target.shown) + u'/'}};
    const std::optional<ContainedItem> item = call.item(target, LastLink::Follow);
    const int fd = item ? openFolder(*item) : -1;
    if (fd >= 0)
        walk.buildTree(fd, target.below, target.shown, QString(), 0);
    return success(walk.lines.join(u'\n'));
}

ToolResult dispatch(const PlainMap &arguments, const QString &basePath)
{
    const std::optional<QString> action = textArgument(arguments, QStringLiteral("action"));
    if (!action)
        return toolFailure(QStringLiteral("Missing required 'action' argument"));
    const std::optional<QString> path = textArgument(arguments, QStringLiteral("path"));
    if (!path)
        return toolFailure(QStringLiteral("Missing required 'path' argument"));
    // Opens the base once; everything this action does goes through that descriptor.
    const Call call(basePath);
    const QString lowered = lowercased(*action);
    const bool isSearch = lowered == u"search" || lowered == u"find";

    if ((path->contains(u'*') || path->contains(u'?')) && (isSearch || lowered == u"list")) {
        const qsizetype slash = path->lastIndexOf(u'/');
        const QString pattern = slash < 0 ? *path : path->mid(slash + 1);
        const QString folder = slash < 0 ? QString() : path->left(slash);
        std::optional<Target> searched = call.resolvePath(folder.isEmpty() || folder == u"." ? QString() : folder);
        // A folder part that is refused falls back to the base, so the search still stays inside.
        if (!searched)
            searched = call.resolvePath(QString());
        if (!searched)
            return toolFailure(kOutsidePath);
        fileSystemToolLogger().info(QStringLiteral("FileSystem action: search with pattern '%1' in path: %2").arg(pattern, searched->shown));
        return searchFiles(call, *searched, pattern, depthArgument(arguments));
    }

    const std::optional<Target> target = call.resolvePath(*path);
    if (!target)
        return toolFailure(kOutsidePath);
    fileSystemToolLogger().info(QStringLiteral("FileSystem action: %1 on path: %2").arg(*action, target->shown));

    if (lowered == u"list")
        return listDirectory(call, *target);
    if (lowered == u"read")
        return readFile(call, *target);
    if (lowered == u"write") {
        const std::optional<QString> content = textArgument(arguments, QStringLiteral("content"));
        if (!content)
            return toolFailure(QStringLiteral("Missing 'content' for write action"));
        return writeFile(call, *target, *content);
    }
    if (lowered == u"delete")
        return deleteItem(call, *target);
    if (lowered == u"exists")
        return checkExists(call, *target);
    if (lowered == u"info")
        return getInfo(call, *target);
    // "rename" is a move by another name, though the action list does not mention it.
    if (lowered == u"copy" || lowered == u"move" || lowered == u"rename") {
        const bool isCopy = lowered == u"copy";
        const std::optional<QString> destination = textArgument(arguments, QStringLiteral("destination"));
        if (!destination)
            return toolFailure(isCopy ? QStringLiteral("Missing 'destination' for copy action")
                                  : QStringLiteral("Missing 'destination' for move action"));
        const std::optional<Target> resolved = call.resolvePath(*destination);
        if (!resolved)
            return toolFailure(kOutsideDestination);
        return transferItem(call, *target, *resolved, isCopy ? Transfer::Copy : Transfer::Move);
    }
    if (lowered == u"mkdir")
        return makeDirectory(call, *target);
    // Without a pattern "*" is used, which matches any ordinary name.
    if (isSearch)
        return searchFiles(call, *target, textArgument(arguments, QStringLiteral("pattern")).value_or(QStringLiteral("*")),
                           depthArgument(arguments));
    if (lowered == u"tree")
        return showTree(call, *target, depthArgument(arguments));
    return toolFailure(QStringLiteral("Unknown action: %1. Available: list, read, write, delete, exists, info, copy, move, mkdir, search, tree").arg(*action));
}

} // namespace

QString FileSystemTool::name() const
{
    return QStringLiteral("filesystem");
}

QString FileSystemTool::description() const
{
    return QStringLiteral("File and folder operations: list, read, write, delete, copy, move, mkdir, search, tree, info");
}

QList<ToolParameter> FileSystemTool::parameters() const
{
    const QString action = QStringList{
        QStringLiteral("Action to perform:"),
        QStringLiteral("- exists: Check if a file/folder exists (use for \"is there...\", \"does X exist\")"),
        QStringLiteral("- search: Find files matching a pattern (use for \"find all X\", \"any files named Y\")"),
        QStringLiteral("- list: List ALL contents of a directory (only when user wants to see everything)"),
        QStringLiteral("- read: Read file contents"),
        QStringLiteral("- write: Create or overwrite a file"),
        QStringLiteral("- delete: Delete a file or folder"),
        QStringLiteral("- info: Get file metadata (size, dates)"),
        QStringLiteral("- copy/move: Copy or move files"),
        QStringLiteral("- mkdir: Create directory"),
        QStringLiteral("- tree: Show directory structure"),
    }.join(u'\n');
    const QString text = QStringLiteral("string");
    // The last value marks the argument as required. "content" and "destination" are needed by
    // some actions only, so they are optional here and `dispatch` checks for them.
    return {
        {QStringLiteral("action"), text, action, true},
        {QStringLiteral("path"), text, QStringLiteral("File or directory path (relative to indexed folder or absolute within it)"), true},
        {QStringLiteral("content"), text, QStringLiteral("Content to write (required for write action)"), false},
        {QStringLiteral("destination"), text, QStringLiteral("Destination path (required for copy and move actions)"), false},
        {QStringLiteral("pattern"), text, QStringLiteral("Search pattern with wildcards (for search action, e.g., '*.png', 'test*')"), false},
        {QStringLiteral("depth"), QStringLiteral("integer"), QStringLiteral("Maximum depth for tree/search (default: 3)"), false},
    };
}

QString FileSystemTool::allowedBasePath() const
{
    // Returns a copy made under the lock, so the setter may run on another thread meanwhile.
    std::lock_guard lock(m_mutex);
    return m_allowedBasePath;
}

void FileSystemTool::setAllowedBasePath(const QString &path)
{
    std::lock_guard lock(m_mutex);
    m_allowedBasePath = path;
}

ToolResult FileSystemTool::run(const PlainMap &arguments, const QString &basePath)
{
    // Runs on the calling thread and blocks it until the action ends, unlike `execute`; the base
    // comes from the caller instead of the stored one.
    return dispatch(arguments, basePath);
}

bool FileSystemTool::matchesPattern(const QString &name, const QString &pattern)
{
    // Compiles the pattern on each call; the walks keep one matcher instead.
    return PatternMatcher(pattern).matches(name);
}

QCoro::Task<ToolResult> FileSystemTool::execute(PlainMap arguments, CancelToken token)
{
    // Read before the work is queued, so a later `setAllowedBasePath` does not affect this call.
    const QString base = allowedBasePath();
    try {
        // The lambda owns its arguments and base by value, so the pool thread does not depend on
        // this object or on the coroutine's locals. `dispatch` does not see the token, so it does
        // not stop an action half way by itself.
        auto work = runOnThreadPool([arguments = std::move(arguments), base] { return dispatch(arguments, base); }, std::move(token));
        co_return co_await std::move(work);
    } catch (const CancelledError &cancelled) {
        co_return toolFailure(cancelled.description());
    }
}
