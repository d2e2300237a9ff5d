/*
 * Runs an update from feed to package file as a small state machine: Idle, Checking, Offering,
 * Downloading, and back to Idle. A check loads the feed in one coroutine and leaves a verified
 * item in m_offered; download() starts a second coroutine that writes, measures and hashes the
 * package before giving it its final name. Both hold the updater through a QPointer and test it
 * after waiting, since it may be destroyed meanwhile. Errors are thrown as exceptions and end in
 * abort(), which tells the delegate, returns to Idle and shows the reason if the check is a
 * visible one.
 */
#include "Services/Updater.h"

#include "Platform/FileDescriptor.h"
#include "Platform/HttpClient.h"
#include "Platform/Logger.h"
#include "Platform/NetworkError.h"
#include "Platform/Paths.h"
#include "Services/UpdateError.h"
#include "Utilities/Identifiers.h"

#include <QCryptographicHash>
#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// 1 << 20 is 1048576 bytes, the largest feed body asked for. A package is not bound by this; its
// limit is the item's own length.
constexpr qint64 kAppcastLimit = qint64(1) << 20;
constexpr std::chrono::seconds kUpdateIdleTimeout(30);

const Logger &updaterLogger()
{
    static const Logger logger(u"com.morlenco.vextalk.Updater"_s);
    return logger;
}

QString systemErrorText()
{
    // Reads errno, so it has to run straight after the failed call, before another library call
    // can overwrite the value.
    return QString::fromLocal8Bit(std::strerror(errno));
}

// An address updates may come from: https only, refused before any request.
QUrl httpsAddress(const QString &text, const QString &what)
{
    const std::optional<QUrl> url = webURL(text);
    if (!url || url->scheme() != u"https")
        throw UpdateError(u"the %1 address is not an https address"_s.arg(what));
    return *url;
}

// Settings shared by the feed and the package request. httpsAddress() sees just the first address,
// so httpsRedirectsOnly extends the same rule to wherever the server redirects.
HttpRequest updateRequest(const QUrl &url, const UpdaterConfiguration &configuration)
{
    HttpRequest request;
    request.url = url;
    request.idleTimeout = kUpdateIdleTimeout;
    request.extraAuthorities = configuration.extraAuthorities;
    request.httpsRedirectsOnly = true;
    return request;
}

// A package being downloaded: a new file of mode 0600 in the updates folder, deleted unless
// it is kept under its final name.
class PartialPackage {
public:
    // m_path must stay declared before m_file, because the file is opened from the finished path.
    // O_EXCL refuses a name that already exists and O_NOFOLLOW a symbolic link. If opening fails
    // the constructor throws, so the destructor does not run and nothing is unlinked.
    explicit PartialPackage(const QString &folder)
        : m_path(folder + u"/.partial-"_s + newUUID()),
          m_file(::open(QFile::encodeName(m_path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600))
    {
        if (!m_file.isValid())
            throw UpdateError(u"the download could not be saved: %1"_s.arg(systemErrorText()));
    }
    ~PartialPackage()
    {
        if (!m_kept)
            ::unlink(QFile::encodeName(m_path).constData());
    }
    PartialPackage(const PartialPackage &) = delete;
    PartialPackage &operator=(const PartialPackage &) = delete;

    void append(const QByteArray &bytes)
    {
        if (!writeAll(m_file.get(), bytes))
            throw UpdateError(u"the download could not be saved: %1"_s.arg(systemErrorText()));
    }

    void keepAs(const QString &path)
    {
        // The data is flushed and the file closed before the rename, so that the final name does
        // not appear before its contents are on disk. A file already at `path` is replaced. If a
        // step fails, m_kept stays false and the destructor removes the partial file.
        if (::fsync(m_file.get()) != 0 || !m_file.close()
            || ::rename(QFile::encodeName(m_path).constData(), QFile::encodeName(path).constData()) != 0)
            throw UpdateError(u"the download could not be saved: %1"_s.arg(systemErrorText()));
        m_kept = true;
    }

private:
    QString m_path;
    FileDescriptor m_file;
    bool m_kept = false;
};

bool isExtensionPart(QStringView part)
{
    // The first character must be a letter so that version numbers are not taken for extensions:
    // "gz" passes, "7z" and "4" do not. isLetter() also admits letters outside ASCII, which the
    // test below then refuses.
    if (part.isEmpty() || !part.front().isLetter())
        return false;
    return std::all_of(part.begin(), part.end(), [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
    });
}

} // namespace

QString packageFileName(const QString &version, const QUrl &url)
{
    const QString segment = url.path().section(u'/', -1);
    const QStringList parts = segment.split(u'.');
    // Walks back from the last part while the parts look like extensions. "app-2.4.1-x64.tar.gz"
    // splits into "app-2", "4", "1-x64", "tar", "gz"; `first` goes from 5 to 3 and the extension
    // is ".tar.gz". Stopping at 1 keeps the leading part out, so a segment without a dot gives no
    // extension.
    qsizetype first = parts.size();
    while (first > 1 && isExtensionPart(parts[first - 1]))
        --first;
    QString extension;
    for (qsizetype i = first; i < parts.size(); ++i)
        extension += u'.' + parts[i];
    return u"VexTalk-"_s + version + extension;
}

Updater::Updater(UpdaterConfiguration configuration, UpdaterDelegate &delegate, QObject *parent)
    : QObject(parent), m_configuration(std::move(configuration)), m_delegate(delegate)
{
}

Updater::~Updater()
{
    m_token.cancel(CancelReason::OwnerGone);
}

void Updater::checkForUpdates()
{
    start(true);
}

void Updater::checkForUpdatesInBackground()
{
    start(false);
}

void Updater::start(bool userInitiated)
{
    if (!canCheckForUpdates())
        return;
    // Each check gets a fresh token, as a cancelled one from the last check would stop this one at
    // once. The phase changes before the key test because abort() is what brings it back to Idle.
    m_shown = userInitiated;
    m_offered.reset();
    m_token = CancelToken();
    setPhase(Phase::Checking);
    if (m_shown && m_userInterface)
        m_userInterface->showChecking();
    if (m_configuration.publicKey.isEmpty()) {
        abort(UpdateError(u"updates are not configured in this build"_s));
        return;
    }
    (void)runCheck(this, m_token);  // runs on by itself
}

void Updater::setPhase(Phase phase)
{
    // The signal is about leaving or reaching Idle, so a step such as Checking to Offering emits
    // nothing.
    const bool could = canCheckForUpdates();
    m_phase = phase;
    if (could != canCheckForUpdates())
        emit canCheckForUpdatesChanged();
}

void Updater::abort(const UpdateError &error)
{
    m_delegate.didAbortWithError(error);
    // Decided before setPhase(), whose signal may lead a listener to start a new check and so
    // replace m_shown and m_token. A cancelled check is still reported to the delegate but is not
    // shown as a failure.
    const bool show = m_shown && !m_token.isCancelled();
    m_offered.reset();
    setPhase(Phase::Idle);
    if (show && m_userInterface)
        m_userInterface->showFailure(error.description());
}

void Updater::download()
{
    // A second call finds the phase at Downloading and does nothing. The coroutine receives its
    // own copy of the item, so resetting m_offered later does not disturb it.
    if (m_phase != Phase::Offering || !m_offered)
        return;
    setPhase(Phase::Downloading);
    (void)runDownload(this, *m_offered, m_token);
}

void Updater::dismiss()
{
    // Work under way is only cancelled here. The phase stays as it is until the coroutine ends
    // through abort(), so no new check can start beside the old one.
    if (m_phase == Phase::Checking || m_phase == Phase::Downloading) {
        m_token.cancel(CancelReason::UserStop);
        return;
    }
    m_offered.reset();
    setPhase(Phase::Idle);
}

QCoro::Task<Appcast> Updater::loadAppcast(CancelToken token)
{
    const QUrl url = httpsAddress(m_delegate.feedURLString(), u"update feed"_s);
    HttpRequest request = updateRequest(url, m_configuration);
    request.bodyLimit = kAppcastLimit;
    // Nothing of the updater may be touched after the wait until this pointer has been tested; the
    // configuration is therefore read into the request beforehand.
    QPointer<Updater> self(this);
    HttpResponse response;
    try {
        auto fetching = HttpClient::fetch(std::move(request), token);
        response = co_await std::move(fetching);
    } catch (const NetworkError &error) {
        throw UpdateError(u"the update feed could not be loaded: %1"_s.arg(error.description()));
    }
    if (response.status != 200)
        throw UpdateError(u"the update feed answered with HTTP status %1"_s.arg(response.status));
    if (!self)
        throw CancelledError(CancelReason::OwnerGone);
    co_return parseAppcast(response.body, updaterLogger());
}

QCoro::Task<> Updater::runCheck(QPointer<Updater> self, CancelToken token)
{
    try {
        const Appcast appcast = co_await self->loadAppcast(token);
        if (!self)
            co_return;
        self->m_delegate.didFinishLoading(appcast);
        const QString running = self->m_configuration.runningVersion;
        const std::optional<AppcastItem> candidate = newestItemAbove(appcast, running);
        if (!candidate) {
            self->m_delegate.didNotFindUpdate(UpdateError(u"VexTalk %1 is the newest version"_s.arg(running)));
            self->setPhase(Phase::Idle);
            if (self->m_shown && self->m_userInterface)
                self->m_userInterface->showUpToDate();
            co_return;
        }
        // Stands before the delegate and the interface hear of the item: an exception from here
        // goes to the handlers below and nothing is offered.
        verifyItemSignature(*candidate, self->m_configuration.publicKey);
        self->m_delegate.didFindValidUpdate(*candidate);
        self->m_offered = candidate;
        // From here on a background check counts as visible too, so that a failure of the download
        // the user then asks for is shown.
        self->m_shown = true;
        self->setPhase(Phase::Offering);
        if (self->m_userInterface)
            self->m_userInterface->showUpdateFound(*candidate, running);
    } catch (const CancelledError &) {
        if (self)
            self->abort(UpdateError(u"the check was cancelled"_s));
    } catch (const VexTalkError &error) {
        if (self)
            self->abort(UpdateError(error.description()));
    }
}

QCoro::Task<> Updater::runDownload(QPointer<Updater> self, AppcastItem item, CancelToken token)
{
    try {
        const QUrl url = httpsAddress(item.url.toString(), u"download"_s);
        const QString folder = Paths::updatesFolder();
        // Lives inside the try block, so a throw deletes the unfinished file before the handlers
        // below run. That includes bytes written from the body of an answer whose status is not
        // 200.
        PartialPackage partial(folder);
        QCryptographicHash hash(QCryptographicHash::Sha256);
        qint64 received = 0;
        const auto onBytes = [&](const QByteArray &bytes) {
            // Tested before writing, so the file cannot grow past the expected length: with a
            // length of 1000 and 900 received, a piece of 150 is refused whole. The lambda
            // captures by reference, which works because the coroutine's frame holds these locals
            // until the request has ended.
            if (received + bytes.size() > item.length)
                throw UpdateError(u"the download is longer than its signed length"_s);
            partial.append(bytes);
            hash.addData(bytes);
            received += bytes.size();
            if (self && self->m_userInterface)
                self->m_userInterface->showDownloadProgress(received, item.length);
            return true;
        };
        int status = 0;
        try {
            auto fetching = HttpClient::fetchPieces(updateRequest(url, self->m_configuration), onBytes, token);
            status = co_await std::move(fetching);
        } catch (const NetworkError &error) {
            throw UpdateError(u"the download could not be completed: %1"_s.arg(error.description()));
        }
        if (status != 200)
            throw UpdateError(u"the download answered with HTTP status %1"_s.arg(status));
        if (received != item.length)
            throw UpdateError(u"the download is shorter than its signed length"_s);
        // toHex() gives lowercase digits, so the item's value has to be lowercase as well to
        // match.
        if (hash.result().toHex() != item.sha256)
            throw UpdateError(u"the download's SHA-256 does not match its signed value"_s);
        const QString path = folder + u'/' + packageFileName(item.version, item.url);
        // Done before testing `self`: a package that passed its checks is kept even when the
        // updater has gone.
        partial.keepAs(path);
        if (!self)
            co_return;
        updaterLogger().info(u"Downloaded and verified "_s + path);
        self->m_offered.reset();
        self->setPhase(Phase::Idle);
        if (self->m_userInterface)
            self->m_userInterface->showDownloaded(path);
    } catch (const CancelledError &) {
        if (self)
            self->abort(UpdateError(u"the download was cancelled"_s));
    } catch (const VexTalkError &error) {
        if (self)
            self->abort(UpdateError(error.description()));
    }
}
