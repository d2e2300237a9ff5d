#include "Services/ExportService.h"

#include "Platform/AtomicFile.h"
#include "Platform/DesktopServices.h"
#include "Platform/UserNotifier.h"
#include "Utilities/Clock.h"
#include "Utilities/FilePaths.h"
#include "Utilities/Formatters.h"

#include <QClipboard>
#include <QGuiApplication>

#include <array>
#include <charconv>

namespace {

constexpr qsizetype kListedResults = 3;

// Two decimals and a full stop in every locale: std::to_chars ignores the C locale that Qt
// sets from the environment.
QString formatScore(double score)
{
    // Room for the largest double: a sign, 309 digits, the full stop and two decimals.
    std::array<char, 320> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), score, std::chars_format::fixed, 2);
    Q_ASSERT(result.ec == std::errc());
    return QString::fromLatin1(buffer.data(), result.ptr - buffer.data());
}

QString roleHeading(ChatMessage::MessageRole role)
{
    switch (role) {
    case ChatMessage::MessageRole::user: return QStringLiteral("### 👤 User");
    case ChatMessage::MessageRole::assistant: return QStringLiteral("### 🤖 Assistant");
    }
    return {};
}

} // namespace

QString ExportService::formatExportDate(const QDateTime &date)
{
    return formatDateStyle(date, DateTimeStyle::Medium, DateTimeStyle::Short);
}

ExportService::ExportService(QObject *parent)
    : ExportService(FreedesktopNotifier::shared(), QtFileDialogs::shared(), &ExportService::formatExportDate, parent)
{
}

ExportService::ExportService(UserNotifier &notifier, FileDialogs &dialogs, DateFormatter formatDate, QObject *parent)
    : QObject(parent), m_notifier(notifier), m_dialogs(dialogs), m_formatDate(std::move(formatDate))
{
}

QString ExportService::exportThreadAsMarkdown(const ChatThread &thread, const QList<ChatMessage> &messages) const
{
    const QString separator = QStringLiteral("\n---\n\n");
    QString markdown = QStringLiteral("# ") + thread.displayTitle() + QStringLiteral("\n\n");
    markdown += QStringLiteral("**Created:** ") + m_formatDate(thread.createdAt) + u'\n';
    markdown += QStringLiteral("**Last Updated:** ") + m_formatDate(thread.updatedAt) + u'\n';
    if (thread.category)
        markdown += QStringLiteral("**Category:** ") + *thread.category + u'\n';
    markdown += separator;
    for (const ChatMessage &message : messages)
        markdown += formatMessageAsMarkdown(message) + QStringLiteral("\n\n");
    markdown += separator;
    markdown += QStringLiteral("*Exported from VexTalk on ") + m_formatDate(Clock::now()) + QStringLiteral("*\n");
    return markdown;
}

QString ExportService::formatMessageAsMarkdown(const ChatMessage &message) const
{
    QString block = roleHeading(message.role) + QStringLiteral("\n\n") + message.content;
    if (message.searchResults && !message.searchResults->isEmpty()) {
        const QList<SearchResult> &results = *message.searchResults;
        block += QStringLiteral("\n\n**Search Results (") + QString::number(results.size()) + QStringLiteral("):**\n\n");
        for (qsizetype i = 0; i < std::min(results.size(), kListedResults); ++i) {
            block += QString::number(i + 1) + QStringLiteral(". `") + results[i].filePath + QStringLiteral("` (score: ")
                     + formatScore(results[i].score) + QStringLiteral(")\n");
        }
        if (results.size() > kListedResults)
            block += QStringLiteral("\n*...and ") + QString::number(results.size() - kListedResults) + QStringLiteral(" more*\n");
    }
    block += QStringLiteral("\n\n*") + m_formatDate(message.createdAt) + u'*';
    return block;
}

void ExportService::copyThreadToClipboard(const ChatThread &thread, const QList<ChatMessage> &messages) const
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(exportThreadAsMarkdown(thread, messages));
    m_logger.info(QStringLiteral("Copied thread to clipboard: ") + thread.displayTitle());
}

void ExportService::saveMarkdownFile(const QString &text, const QString &suggestedName)
{
    // The task runs on by itself: it starts at once and ends when the dialog has been answered.
    [[maybe_unused]] auto running = saveThroughDialog(QPointer<ExportService>(this), m_dialogs, text, suggestedName);
}

QCoro::Task<> ExportService::saveThroughDialog(QPointer<ExportService> self, FileDialogs &dialogs, QString text,
                                               QString suggestedName)
{
    FileDialogOptions options;
    options.title = QStringLiteral("Export as Markdown");
    options.nameFilters = QStringList{QStringLiteral("Markdown (*.md)"), QStringLiteral("Text (*.txt)")};
    options.suggestedName = std::move(suggestedName);
    const std::optional<QString> path = co_await dialogs.saveFile(std::move(options));
    if (!self || !path || path->isEmpty())
        co_return;
    self->writeAndNotify(*path, text);
}

void ExportService::writeAndNotify(const QString &path, const QString &text)
{
    QString reason;
    if (!writeChosenFile(path, text.toUtf8(), &reason)) {
        m_logger.error(QStringLiteral("Failed to save file: ") + reason);
        showErrorNotification(QStringLiteral("Failed to save file: ") + reason);
        return;
    }
    m_logger.info(QStringLiteral("Exported to: ") + path);
    showNotification(QStringLiteral("Export Successful"), QStringLiteral("Saved to ") + lastPathComponent(path));
}

void ExportService::showNotification(const QString &title, const QString &message)
{
    m_notifier.notify(title, message, NotificationSound::Default);
}

void ExportService::showErrorNotification(const QString &message)
{
    m_notifier.notify(QStringLiteral("Export Error"), message, NotificationSound::None);
}
