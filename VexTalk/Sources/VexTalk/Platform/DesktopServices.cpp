/*
 * Hands links, files and file choices over to the desktop through Qt and the session bus.
 * Revealing a file first looks for a file manager on the bus, and falls back to opening the parent
 * folder through the URL opener when none is offered or when the asynchronous call later fails.
 * The dialog methods share one coroutine that stays suspended until the dialog finishes, and those
 * that return a single path reduce its list to an optional.
 */
#include "Platform/DesktopServices.h"

#include "Platform/Async.h"
#include "Platform/Logger.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>

namespace {

const Logger &desktopServicesLogger()
{
    static const Logger instance(QStringLiteral("com.morlenco.vextalk.DesktopServices"));
    return instance;
}

// Counted in asterisks within one filter: eight patterns are still shown in full, nine hide the
// details.
constexpr qsizetype kShownPatterns = 8;

// Serves as both the bus name and the interface name in the ShowItems call.
const QString kFileManagerService = QStringLiteral("org.freedesktop.FileManager1");

bool fileManagerOffered(QDBusConnection &bus)
{
    QDBusConnectionInterface *busInterface = bus.interface();
    if (!busInterface)
        return false;
    if (busInterface->isServiceRegistered(kFileManagerService))
        return true;
    // A file manager that is not running yet also counts if the bus can start it on demand. This
    // call blocks until the bus answers.
    const QDBusReply<QStringList> activatable = busInterface->call(QStringLiteral("ListActivatableNames"));
    return activatable.isValid() && activatable.value().contains(kFileManagerService);
}

// Shows `dialog` without blocking and returns the selected files; empty when cancelled.
QCoro::Task<QStringList> runDialog(QFileDialog::FileMode mode, QFileDialog::AcceptMode accept,
                                   const FileDialogOptions &options)
{
    QPointer<QFileDialog> dialog = new QFileDialog(nullptr, options.title,
                                                   options.folder.isEmpty() ? QDir::homePath() : options.folder);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(mode);
    dialog->setAcceptMode(accept);
    if (!options.nameFilters.isEmpty()) {
        dialog->setNameFilters(options.nameFilters);
        // A filter of many patterns is shown by its label alone, not as a line of patterns
        // wider than the dialog.
        const bool manyPatterns = std::any_of(options.nameFilters.cbegin(), options.nameFilters.cend(),
                                              [](const QString &filter) { return filter.count(u'*') > kShownPatterns; });
        dialog->setOption(QFileDialog::HideNameFilterDetails, manyPatterns);
    }
    if (!options.suggestedName.isEmpty())
        dialog->selectFile(options.suggestedName);
    QStringList chosen;
    // Cancelling emits no filesSelected, so the list keeps its initial empty state. The lambda
    // writes by reference into the coroutine's frame, which outlives the return of open().
    QObject::connect(dialog, &QFileDialog::filesSelected, dialog, [&chosen](const QStringList &files) { chosen = files; });
    dialog->open();
    // The token is a fresh one that no caller holds, so it is the dialog's own finish that ends
    // this wait.
    co_await waitForSignal(dialog.data(), &QFileDialog::finished, CancelToken());
    co_return chosen;
}

std::optional<QString> firstOf(const QStringList &files)
{
    if (files.isEmpty())
        return std::nullopt;
    return files.first();
}

} // namespace

DesktopUrlOpener &DesktopUrlOpener::shared()
{
    static DesktopUrlOpener instance;
    return instance;
}

void DesktopUrlOpener::openUrl(const QUrl &url)
{
    if (!QDesktopServices::openUrl(url))
        desktopServicesLogger().warning(QStringLiteral("Cannot open %1").arg(url.toDisplayString()));
}

DBusFileRevealer &DBusFileRevealer::shared()
{
    // The shared opener is fully constructed before this instance, so it is destroyed after it and
    // the stored reference stays valid at exit.
    static DBusFileRevealer instance(DesktopUrlOpener::shared());
    return instance;
}

void DBusFileRevealer::reveal(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return;
    // The folder that holds the entry: /tmp/a/b.txt gives /tmp/a.
    const QUrl folder = QUrl::fromLocalFile(info.absolutePath());
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !fileManagerOffered(bus)) {
        m_opener.openUrl(folder);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kFileManagerService, QStringLiteral("/org/freedesktop/FileManager1"),
                                                       kFileManagerService, QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(info.absoluteFilePath()).toString(QUrl::FullyEncoded)} << QString();
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    const std::weak_ptr<UrlOpener *> opener = m_openerWhileAlive;
    // The watcher is its own context object, so the handler runs and frees it even when the
    // revealer is already gone. Capturing `this` here would break that.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [opener, folder](QDBusPendingCallWatcher *done) {
        if (done->isError()) {
            desktopServicesLogger().warning(QStringLiteral("The file manager did not show the file: %1").arg(done->error().message()));
            if (const std::shared_ptr<UrlOpener *> alive = opener.lock())
                (*alive)->openUrl(folder);
        }
        // Deferred because the watcher is still emitting the signal that runs this lambda.
        done->deleteLater();
    });
}

QtFileDialogs &QtFileDialogs::shared()
{
    static QtFileDialogs instance;
    return instance;
}

QCoro::Task<QStringList> QtFileDialogs::openFiles(FileDialogOptions options)
{
    // This frame owns `options`, which runDialog only takes by reference, so it has to await the
    // dialog here.
    co_return co_await runDialog(QFileDialog::ExistingFiles, QFileDialog::AcceptOpen, options);
}

QCoro::Task<std::optional<QString>> QtFileDialogs::chooseFolder(FileDialogOptions options)
{
    co_return firstOf(co_await runDialog(QFileDialog::Directory, QFileDialog::AcceptOpen, options));
}

QCoro::Task<std::optional<QString>> QtFileDialogs::saveFile(FileDialogOptions options)
{
    // AnyFile accepts a name that does not exist yet, as saving a new file needs.
    co_return firstOf(co_await runDialog(QFileDialog::AnyFile, QFileDialog::AcceptSave, options));
}
