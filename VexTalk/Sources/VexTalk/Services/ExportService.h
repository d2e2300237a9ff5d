// Markdown export of one conversation: the document, a copy on the clipboard, or a file the
// user picks in a save dialog, confirmed by a user notification. One instance per chat view
// model; main thread only.
//
//   ExportService exports;
//   const QString markdown = exports.exportThreadAsMarkdown(thread, messages);
//   exports.saveMarkdownFile(markdown, u"Release_notes.md"_s);  // returns before the user chooses
#pragma once

#include "Models/ChatMessage.h"
#include "Models/ChatThread.h"
#include "Platform/Logger.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

class FileDialogs;
class UserNotifier;

class ExportService : public QObject {
    Q_OBJECT
public:
    // Writes one date of the document. The default is the medium date style with the short
    // time style, in the user's locale and time zone ("Jan 2, 2026, 3:04 AM").
    using DateFormatter = std::function<QString(const QDateTime &)>;
    [[nodiscard]] static QString formatExportDate(const QDateTime &date);

    // The desktop's notifications and Qt's save dialog.
    explicit ExportService(QObject *parent = nullptr);
    // `notifier` and `dialogs` must outlive every save this service starts.
    ExportService(UserNotifier &notifier, FileDialogs &dialogs, DateFormatter formatDate, QObject *parent = nullptr);

    // The whole document: the title heading, the dates, the category when there is one, and
    // each message's block in the given order between two rules, then the export line with
    // the time of `Clock::now()`. Titles and contents are written unescaped.
    [[nodiscard]] QString exportThreadAsMarkdown(const ChatThread &thread, const QList<ChatMessage> &messages) const;
    // Replaces the clipboard's contents with the document as plain text.
    void copyThreadToClipboard(const ChatThread &thread, const QList<ChatMessage> &messages) const;
    // Opens the save dialog with `suggestedName` in its name field and returns at once. When
    // the user accepts, writes `text` as UTF-8, atomically, and notifies the outcome; a
    // cancelled dialog writes and shows nothing.
    void saveMarkdownFile(const QString &text, const QString &suggestedName);

private:
    [[nodiscard]] QString formatMessageAsMarkdown(const ChatMessage &message) const;
    static QCoro::Task<> saveThroughDialog(QPointer<ExportService> self, FileDialogs &dialogs, QString text,
                                           QString suggestedName);
    void writeAndNotify(const QString &path, const QString &text);
    void showNotification(const QString &title, const QString &message);
    void showErrorNotification(const QString &message);

    Logger m_logger{QStringLiteral("com.morlenco.vextalk.ExportService")};
    UserNotifier &m_notifier;
    FileDialogs &m_dialogs;
    DateFormatter m_formatDate;
};
