// The attachments of the next message and where they come from: dropped items, the screen
// capture and the open dialog.
#include "ViewModels/ChatViewModel.h"

#include "Platform/CancelToken.h"
#include "Platform/DesktopServices.h"
#include "Platform/ScreenCapture.h"
#include "Utilities/Formatters.h"
#include "Utilities/VexTalkError.h"

#include <QFileInfo>
#include <QMimeData>
#include <QMimeDatabase>

#include <cstdio>
#include <exception>

using namespace Qt::Literals::StringLiterals;

namespace {

// Types whose files the open dialog offers, with the types that inherit them.
const QStringList attachableParents{u"text/plain"_s,         u"application/json"_s, u"application/xml"_s,
                                    u"application/yaml"_s,   u"application/x-yaml"_s, u"application/pdf"_s};

// Shapes the filter of the open dialog; addFiles() does not consult it.
bool isAttachableType(const QMimeType &type)
{
    if (type.name().startsWith(u"image/"))
        return true;
    // Archives themselves (zip among them), not the documents stored as zip files.
    if (type.genericIconName() == u"package-x-generic")
        return true;
    for (const QString &parent : attachableParents) {
        // inherits() follows the parent types, so C++ sources and CSV files pass as text/plain.
        if (type.inherits(parent))
            return true;
    }
    return false;
}

// The dropped text, when the drop carries plain text.
std::optional<QString> plainText(const QMimeData &data)
{
    // Asks for the format by name, parameters such as ";charset=utf-8" allowed, because an empty
    // text() would not tell a drop without text from one with empty text.
    for (const QString &format : data.formats()) {
        if (format == u"text/plain" || format.startsWith(u"text/plain;"))
            return data.text();
    }
    return std::nullopt;
}

} // namespace

void ChatViewModel::addFiles(const QList<QUrl> &urls)
{
    // Collects into a copy that is set once at the end, however many files come in.
    QList<AttachedFile> files = m_attachedFiles;
    for (const QUrl &url : urls) {
        std::optional<AttachedFile> file = AttachedFile::fromUrl(url);
        if (!file)
            continue;
        // Compared with the growing copy, so a path given twice in one call is attached once.
        const bool attached = std::any_of(files.cbegin(), files.cend(),
                                          [&](const AttachedFile &other) { return other.path == file->path; });
        if (attached)
            continue;
        // Logged before the move below, which takes the name out of `file`.
        m_logger.info(u"Attached file: %1 (%2)"_s.arg(file->name, formatByteCount(file->size)));
        files.append(std::move(*file));
    }
    // The loop just adds, so an equal size means nothing has changed.
    if (files.size() != m_attachedFiles.size())
        setAttachedFiles(std::move(files));
}

void ChatViewModel::removeFile(const QString &fileId)
{
    const std::optional<qsizetype> index = firstIndexById(m_attachedFiles, fileId);
    if (!index)
        return;
    // Copied for the log line, as the entry is gone by then.
    const QString name = m_attachedFiles[*index].name;
    QList<AttachedFile> files = m_attachedFiles;
    removeById(files, fileId);
    setAttachedFiles(std::move(files));
    m_logger.info(u"Removed attached file: "_s + name);
}

bool ChatViewModel::handleDrop(const QMimeData *mimeData)
{
    if (!mimeData)
        return false;
    const std::optional<QString> text = plainText(*mimeData);
    // The separate flag keeps a drop with empty plain text, which is accepted, apart from one
    // without plain text, which is refused.
    return handleDroppedItems(mimeData->urls(), text.value_or(QString()), text.has_value());
}

bool ChatViewModel::handleDroppedItems(const QList<QUrl> &urls, const QString &text, bool hasText)
{
    // A file manager adds the paths as plain text too: with files, only they count.
    QList<QUrl> files;
    for (const QUrl &url : urls) {
        if (url.isLocalFile())
            files.append(url);
    }
    // One local file is enough to ignore the text and the web links of the same drop.
    if (!files.isEmpty()) {
        for (const QUrl &file : std::as_const(files))
            addDroppedFile(file);
        return true;
    }
    if (!hasText)
        return false;
    // Typed text is kept; the dropped text goes below it after a blank line.
    setInputText(m_inputText.isEmpty() ? text : m_inputText + u"\n\n"_s + text);
    return true;
}

// A file is attached, while a folder is opened: it becomes the active folder and the agent's
// working directory, and a new thread starts.
void ChatViewModel::addDroppedFile(const QUrl &url)
{
    const QString path = url.toLocalFile();
    if (!url.isLocalFile() || !QFileInfo(path).isDir()) {
        addFiles({url});
        return;
    }
    // Set before createNewThread(), so the new thread starts with this folder active.
    setActiveFolderPath(path);
    if (m_services.agentService)
        m_services.agentService->setWorkingDirectory(path);
    createNewThread();
    setErrorMessage(std::nullopt);
}

void ChatViewModel::captureScreenshot()
{
    // The task runs on by itself until the user has selected a region or cancelled.
    [[maybe_unused]] auto running = runCapture(QPointer<ChatViewModel>(this), ScreenCapture::newTargetPath());
}

// Takes a guarded pointer, since the view model can be destroyed while the user is still
// selecting; self is tested after the await.
QCoro::Task<> ChatViewModel::runCapture(QPointer<ChatViewModel> self, QString target)
{
    bool captured = false;
    try {
        auto capture = ScreenCapture::captureRegion(target, CancelToken());
        captured = co_await std::move(capture);
    } catch (const std::exception &error) {
        // Goes to standard output, which needs no living view model.
        std::printf("Failed to capture screenshot: %s\n", errorDescription(error).toUtf8().constData());
        std::fflush(stdout);
        co_return;
    }
    if (captured && self)
        self->addFiles({QUrl::fromLocalFile(target)});
}

QString ChatViewModel::attachableFilesFilter()
{
    QStringList patterns;
    for (const QMimeType &type : QMimeDatabase().allMimeTypes()) {
        if (isAttachableType(type))
            patterns += type.globPatterns();
    }
    // Several types can share a pattern such as "*.xml"; each is listed once, in a fixed order.
    patterns.sort();
    patterns.removeDuplicates();
    // Qt's name filters expect this form: a label, then the patterns in parentheses with spaces
    // between them.
    return u"Supported files (%1)"_s.arg(patterns.join(u' '));
}

void ChatViewModel::openFilePicker()
{
    [[maybe_unused]] auto running = pickFiles(QPointer<ChatViewModel>(this), m_fileDialogs);
}

QCoro::Task<> ChatViewModel::pickFiles(QPointer<ChatViewModel> self, FileDialogs &dialogs)
{
    FileDialogOptions options;
    options.title = u"Select files to attach to your message"_s;
    options.nameFilters = QStringList{attachableFilesFilter()};
    auto dialog = dialogs.openFiles(std::move(options));
    const QStringList chosen = co_await std::move(dialog);
    // With nothing chosen, the attachments stay as they are.
    if (!self || chosen.isEmpty())
        co_return;
    QList<QUrl> urls;
    for (const QString &path : chosen)
        urls.append(QUrl::fromLocalFile(path));
    self->addFiles(urls);
}
