// The update service: owns our appcast `Updater` and its dialog, acts as the updater's
// delegate (the feed address; one log line for every outcome) and offers the application
// delegate's two entry points. `shared()` uses the build's configuration: the feed address
// (VEXTALK_UPDATE_FEED_URL), the Ed25519 public key (VEXTALK_UPDATE_PUBLIC_KEY, 32 raw bytes
// in base64; none by default, and then every check ends at once in "Update aborted: updates
// are not configured in this build") and the running version (VEXTALK_VERSION). A build with
// tests also reads those two and VEXTALK_UPDATE_CA_FILE (one more trusted authority) from the
// environment. Main thread.
#pragma once

#include "Platform/Logger.h"
#include "Services/Updater.h"

#include <QDateTime>
#include <QObject>

#include <memory>

class FileRevealer;
class UpdateDialogModel;
class UpdateDialogWindow;

class UpdateService final : public QObject, public UpdaterDelegate {
    Q_OBJECT
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)
    Q_PROPERTY(QDateTime lastUpdateCheckDate READ lastUpdateCheckDate NOTIFY lastUpdateCheckDateChanged)
public:
    UpdateService(UpdaterConfiguration configuration, FileRevealer &revealer, QObject *parent = nullptr);
    ~UpdateService() override;
    static UpdateService &shared();
    // The build's configuration (see above).
    [[nodiscard]] static UpdaterConfiguration buildConfiguration();

    [[nodiscard]] bool canCheckForUpdates() const { return m_canCheckForUpdates; }
    // Kept for its observers; no operation sets it (invalid: absent).
    [[nodiscard]] QDateTime lastUpdateCheckDate() const { return m_lastUpdateCheckDate; }

    // Logs "Checking for updates..." and starts a check asked for by the user.
    void checkForUpdates();
    // Logs "Checking for updates in background..." and starts a background check.
    void checkForUpdatesInBackground();

    [[nodiscard]] UpdateDialogModel &dialogModel() { return *m_dialogModel; }
    // The dialog's window, made the first time the dialog shows; null before.
    [[nodiscard]] UpdateDialogWindow *dialogWindow() const { return m_dialogWindow.get(); }

    // UpdaterDelegate
    [[nodiscard]] QString feedURLString() const override;
    void didFinishLoading(const Appcast &appcast) override;
    void didFindValidUpdate(const AppcastItem &item) override;
    void didNotFindUpdate(const UpdateError &error) override;
    void didAbortWithError(const UpdateError &error) override;

signals:
    void canCheckForUpdatesChanged();
    void lastUpdateCheckDateChanged();

private:
    const Logger m_logger{QStringLiteral("com.morlenco.vextalk.UpdateService")};
    std::unique_ptr<Updater> m_updater;
    std::unique_ptr<UpdateDialogModel> m_dialogModel;
    std::unique_ptr<UpdateDialogWindow> m_dialogWindow;
    bool m_canCheckForUpdates = false;
    QDateTime m_lastUpdateCheckDate;
};
