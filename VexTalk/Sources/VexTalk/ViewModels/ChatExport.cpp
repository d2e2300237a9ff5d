// The open conversation leaving the app: the plain transcript of the export panel, and the
// export service's document of the current thread, saved or copied.
#include "ViewModels/ChatViewModel.h"

#include "Platform/DesktopServices.h"
#include "Utilities/Clock.h"
#include "Utilities/FilePaths.h"
#include "Utilities/Formatters.h"
#include "ViewModels/MarkdownDocument.h"

#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace {

QString referencedFiles(const QList<SearchResult> &results)
{
    QString block = u"<details>\n<summary>📎 Referenced Files (%1)</summary>\n\n"_s.arg(results.size());
    for (const SearchResult &result : results) {
        // The fraction is cut, not rounded; any stored score gives a number.
        const double percent = std::trunc(result.score * 100.0) + 0.0;
        // All three values are passed as strings to one arg() call, which substitutes them in a
        // single pass, so a file name that contains "%2" is kept as it is.
        block += u"- `%1` (line %2) - %3% match\n"_s.arg(lastPathComponent(result.originalFilePath()),
                                                          QString::number(result.lineNumber.value_or(0)),
                                                          QString::number(percent, 'f', 0));
    }
    return block + u"\n</details>\n\n"_s;
}

// A file name made of a thread title: spaces, slashes and NULs become "_", so the name
// cannot move the dialog's proposed location.
QString suggestedFileName(const QString &title)
{
    // Characters are replaced one for one in a copy, so "a/b c" gives "a_b_c.md" and an empty
    // title gives just ".md".
    QString name = title;
    for (QChar &character : name) {
        if (character == u' ' || character == u'/' || character == QChar::Null)
            character = u'_';
    }
    return name + u".md"_s;
}

} // namespace

// Returns nullopt for an empty conversation, so a caller can tell "nothing to export" from a
// document; runExportPanel() turns that into empty text.
std::optional<QString> ChatViewModel::exportChatAsMarkdown() const
{
    if (messages().isEmpty())
        return std::nullopt;
    QString markdown = u"# Chat Export\n\n"_s;
    markdown += u"**Folder:** "_s + m_activeFolderPath + u'\n';
    markdown += u"**Date:** "_s + formatDateStyle(Clock::now(), DateTimeStyle::Long, DateTimeStyle::Short) + u"\n\n"_s;
    markdown += u"---\n\n"_s;
    for (const ChatMessage &message : messages()) {
        // Any role other than user is labelled as the assistant.
        markdown += message.role == ChatMessage::MessageRole::user ? u"**You**"_s : u"**Assistant**"_s;
        markdown += u" _("_s + message.formattedTime() + u")_\n\n"_s;
        markdown += message.content + u"\n\n"_s;
        if (message.searchResults && !message.searchResults->isEmpty())
            markdown += referencedFiles(*message.searchResults);
        markdown += u"---\n\n"_s;
    }
    return markdown;
}

// Looks the id up afresh and returns a copy of the thread. An id that is no longer in the list
// gives nullopt, just like having no selection.
std::optional<ChatThread> ChatViewModel::currentThread() const
{
    if (!m_currentThreadId)
        return std::nullopt;
    const std::optional<qsizetype> index = firstIndexById(m_threads, *m_currentThreadId);
    if (!index)
        return std::nullopt;
    return m_threads[*index];
}

void ChatViewModel::exportCurrentThread()
{
    const std::optional<ChatThread> thread = currentThread();
    if (!thread) {
        m_logger.warning(u"No thread selected for export"_s);
        return;
    }
    if (!m_services.exportService)
        return;
    const QString document = m_services.exportService->exportThreadAsMarkdown(*thread, messages());
    m_services.exportService->saveMarkdownFile(document, suggestedFileName(thread->displayTitle()));
}

void ChatViewModel::copyCurrentThread()
{
    const std::optional<ChatThread> thread = currentThread();
    if (thread && m_services.exportService)
        m_services.exportService->copyThreadToClipboard(*thread, messages());
}

// The transcript is built here, before the dialog opens, so messages that arrive while the user
// picks a path are not in the saved file.
QCoro::Task<> ChatViewModel::runExportPanel()
{
    return saveTranscript(QPointer<ChatViewModel>(this), m_fileDialogs,
                          MarkdownDocument{exportChatAsMarkdown().value_or(QString())});
}

// Works on its parameters alone, because the view model may be destroyed while the dialog is open.
// The pointer and the document live in the coroutine frame until it finishes.
QCoro::Task<> ChatViewModel::saveTranscript(QPointer<ChatViewModel> self, FileDialogs &dialogs,
                                            MarkdownDocument document)
{
    FileDialogOptions options;
    options.nameFilters = QStringList{u"Text (*.txt *.md)"_s};
    options.suggestedName = u"chat-export.md"_s;
    auto dialog = dialogs.saveFile(std::move(options));
    const std::optional<QString> path = co_await std::move(dialog);
    QString error;
    // A dismissed dialog or an empty path counts as written, so it raises no error. The write
    // comes before the check of self, so a chosen file is saved even if the view model has gone.
    const bool written = !path || path->isEmpty() || document.write(*path, &error);
    if (!self)
        co_return;
    if (!written)
        self->setErrorMessage(u"Export failed: "_s + error);
    // Emitted after a save, a dismissal and a failure alike.
    emit self->exportPanelClosed();
}

void ChatViewModel::showExportPanel()
{
    // The task runs on by itself until the dialog has ended.
    [[maybe_unused]] auto running = runExportPanel();
}
