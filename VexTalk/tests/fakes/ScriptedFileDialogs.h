// FileDialogs answered by the test: each call records its options and waits until the test
// answers it, so the code under test sees an open dialog until then.
//
//   ScriptedFileDialogs dialogs;
//   service.saveMarkdownFile(text, u"chat.md"_s);   // dialogs.requests.size() == 1
//   dialogs.answer(QStringList{path});              // or answer({}) to cancel
//   spinUntil([&] { return dialogs.open() == 0; });
#pragma once

#include "Platform/DesktopServices.h"

#include <QList>
#include <QObject>

class ScriptedFileDialogs final : public QObject, public FileDialogs {
    Q_OBJECT
public:
    enum class Kind { openFiles, chooseFolder, saveFile };
    QList<FileDialogOptions> requests;
    QList<Kind> kinds;  // which dialog each request asked for

    // Dialogs asked for and not yet finished.
    [[nodiscard]] int open() const { return m_open; }
    // Answers every waiting dialog with `files` (empty: cancelled). The answer arrives on a
    // later turn of the event loop.
    void answer(QStringList files)
    {
        m_answer = std::move(files);
        emit answered();
    }

    QCoro::Task<QStringList> openFiles(FileDialogOptions options) override
    {
        return waitForAnswer(Kind::openFiles, std::move(options));
    }
    QCoro::Task<std::optional<QString>> chooseFolder(FileDialogOptions options) override
    {
        co_return firstOf(co_await waitForAnswer(Kind::chooseFolder, std::move(options)));
    }
    QCoro::Task<std::optional<QString>> saveFile(FileDialogOptions options) override
    {
        co_return firstOf(co_await waitForAnswer(Kind::saveFile, std::move(options)));
    }

signals:
    void answered();

private:
    static std::optional<QString> firstOf(const QStringList &files)
    {
        return files.isEmpty() ? std::nullopt : std::optional<QString>(files.first());
    }
    QCoro::Task<QStringList> waitForAnswer(Kind kind, FileDialogOptions options);

    QStringList m_answer;
    int m_open = 0;
};
