// The desktop's services behind seams that tests replace with recording fakes:
// - `UrlOpener`: opens a link or folder in the user's default application (which links
//   may be opened is the caller's rule);
// - `FileRevealer`: shows a file selected in the file manager;
// - `FileDialogs`: the open-files, choose-folder and save panels, non-blocking.
#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    virtual void openUrl(const QUrl &url) = 0;
};

// QDesktopServices::openUrl.
class DesktopUrlOpener final : public UrlOpener {
public:
    static DesktopUrlOpener &shared();
    void openUrl(const QUrl &url) override;
};

class FileRevealer {
public:
    virtual ~FileRevealer() = default;
    virtual void reveal(const QString &path) = 0;
};

// org.freedesktop.FileManager1.ShowItems with the file's URI when a file manager offers it
// on the session bus, else the parent folder through `opener`. A missing file does nothing.
class DBusFileRevealer final : public FileRevealer {
public:
    explicit DBusFileRevealer(UrlOpener &opener) : m_opener(opener) {}
    static DBusFileRevealer &shared();
    void reveal(const QString &path) override;

private:
    UrlOpener &m_opener;
    // A reply that comes after the revealer is gone opens nothing.
    std::shared_ptr<UrlOpener *> m_openerWhileAlive = std::make_shared<UrlOpener *>(&m_opener);
};

struct FileDialogOptions {
    QString title;
    QStringList nameFilters;  // "Images (*.png *.jpg)"
    QString folder;           // where the dialog starts; empty: the home folder
    QString suggestedName;    // save panel only
};

class FileDialogs {
public:
    virtual ~FileDialogs() = default;
    // The chosen files; empty when the user cancels.
    virtual QCoro::Task<QStringList> openFiles(FileDialogOptions options) = 0;
    virtual QCoro::Task<std::optional<QString>> chooseFolder(FileDialogOptions options) = 0;
    virtual QCoro::Task<std::optional<QString>> saveFile(FileDialogOptions options) = 0;
};

// Qt's file dialogs (needs a QApplication), shown without blocking the event loop.
class QtFileDialogs final : public FileDialogs {
public:
    static QtFileDialogs &shared();
    QCoro::Task<QStringList> openFiles(FileDialogOptions options) override;
    QCoro::Task<std::optional<QString>> chooseFolder(FileDialogOptions options) override;
    QCoro::Task<std::optional<QString>> saveFile(FileDialogOptions options) override;
};
