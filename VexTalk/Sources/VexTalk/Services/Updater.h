// Our appcast updater: loads the signed feed over https, picks the newest version above the
// running one, checks its signature before anything is offered, and on the user's word
// downloads the package into the private updates folder, checking its length and SHA-256
// before the file is offered. Nothing downloaded is ever run, opened or unpacked.
//
// The delegate supplies the feed address and hears every outcome; the user interface (the
// update dialog) is told what to show and answers with download() and dismiss().
// A background check shows the interface only when it finds an update. Main thread.
#pragma once

#include "Platform/CancelToken.h"
#include "Services/Appcast.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class UpdateError;

struct UpdaterConfiguration {
    QString feedURL;
    QByteArray publicKey;  // Ed25519, 32 raw bytes; empty: updates are not configured
    QString runningVersion;
    QList<QSslCertificate> extraAuthorities;  // trusted beside the system's
};

class UpdaterDelegate {
public:
    virtual ~UpdaterDelegate() = default;
    [[nodiscard]] virtual QString feedURLString() const = 0;
    virtual void didFinishLoading(const Appcast &appcast) = 0;
    virtual void didFindValidUpdate(const AppcastItem &item) = 0;
    virtual void didNotFindUpdate(const UpdateError &error) = 0;
    virtual void didAbortWithError(const UpdateError &error) = 0;
};

class UpdaterUserInterface {
public:
    virtual ~UpdaterUserInterface() = default;
    virtual void showChecking() = 0;
    virtual void showUpdateFound(const AppcastItem &item, const QString &runningVersion) = 0;
    virtual void showDownloadProgress(qint64 received, qint64 total) = 0;
    // `path`: the verified package.
    virtual void showDownloaded(const QString &path) = 0;
    virtual void showUpToDate() = 0;
    virtual void showFailure(const QString &reason) = 0;
};

class Updater : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)
public:
    Updater(UpdaterConfiguration configuration, UpdaterDelegate &delegate, QObject *parent = nullptr);
    ~Updater() override;

    void setUserInterface(UpdaterUserInterface *userInterface) { m_userInterface = userInterface; }
    [[nodiscard]] const UpdaterConfiguration &configuration() const { return m_configuration; }
    // False from the start of a check until it ends, the download of its update included.
    [[nodiscard]] bool canCheckForUpdates() const { return m_phase == Phase::Idle; }

    // A check asked for by the user: the interface shows its progress and its outcome.
    void checkForUpdates();
    // A check of its own: the interface shows only an update found.
    void checkForUpdatesInBackground();

    // The user's answers: download the offered update; stop the check or the download under
    // way, decline the offer or close the finished check.
    void download();
    void dismiss();

signals:
    void canCheckForUpdatesChanged();

private:
    enum class Phase { Idle, Checking, Offering, Downloading };

    void start(bool userInitiated);
    void setPhase(Phase phase);
    // Ends the check with `error`: logged through the delegate and shown when asked for.
    void abort(const UpdateError &error);
    static QCoro::Task<> runCheck(QPointer<Updater> self, CancelToken token);
    static QCoro::Task<> runDownload(QPointer<Updater> self, AppcastItem item, CancelToken token);
    QCoro::Task<Appcast> loadAppcast(CancelToken token);

    UpdaterConfiguration m_configuration;
    UpdaterDelegate &m_delegate;
    UpdaterUserInterface *m_userInterface = nullptr;
    Phase m_phase = Phase::Idle;
    bool m_shown = false;  // the interface shows this check
    std::optional<AppcastItem> m_offered;
    CancelToken m_token;
};

// The file name of a verified package: "VexTalk-" + version + the extension of the last
// segment of `url`'s path (its trailing dot-separated parts of letters and digits, each
// starting with a letter; none when there are none). Nothing else of the feed is used.
[[nodiscard]] QString packageFileName(const QString &version, const QUrl &url);
