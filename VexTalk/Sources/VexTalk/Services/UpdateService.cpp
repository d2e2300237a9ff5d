/*
 * Wires the appcast updater to its dialog and to the log. A check requested here is logged and
 * handed to the updater, which calls back through the delegate methods for the feed address and
 * with its reports, and those become log lines. The dialog model is attached to the updater
 * directly, so the user's answers do not pass through here. Whether a check may start is mirrored
 * in a member, and the property's change signal follows that mirror.
 */
#include "Services/UpdateService.h"

#include "Platform/DesktopServices.h"
#include "Services/UpdateError.h"
#include "ViewModels/UpdateDialogModel.h"
#include "Views/UpdateDialogWindow.h"

using namespace Qt::Literals::StringLiterals;

namespace {

#ifndef VEXTALK_UPDATE_FEED_URL
#error "the build gives the update feed's address"
#endif

QByteArray publicKeyFromBase64(const QString &text)
{
    // Accepts a key of exactly 32 decoded bytes. Malformed base64, which the abort option turns
    // into an error, and any other length give an empty array, which the updater takes to mean
    // that updates are not configured.
    const auto key = QByteArray::fromBase64Encoding(text.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    return key && key.decoded.size() == 32 ? key.decoded : QByteArray();
}

} // namespace

UpdaterConfiguration UpdateService::buildConfiguration()
{
    UpdaterConfiguration configuration;
    configuration.feedURL = QStringLiteral(VEXTALK_UPDATE_FEED_URL);
    configuration.publicKey = publicKeyFromBase64(QStringLiteral(VEXTALK_UPDATE_PUBLIC_KEY));
    configuration.runningVersion = QStringLiteral(VEXTALK_VERSION);
#ifdef VEXTALK_UPDATE_ENVIRONMENT_OVERRIDES
    // Tests point the real program at their own server, authority and key.
    if (qEnvironmentVariableIsSet("VEXTALK_UPDATE_FEED_URL"))
        configuration.feedURL = qEnvironmentVariable("VEXTALK_UPDATE_FEED_URL");
    if (qEnvironmentVariableIsSet("VEXTALK_UPDATE_PUBLIC_KEY"))
        configuration.publicKey = publicKeyFromBase64(qEnvironmentVariable("VEXTALK_UPDATE_PUBLIC_KEY"));
    if (qEnvironmentVariableIsSet("VEXTALK_UPDATE_CA_FILE"))
        configuration.extraAuthorities = QSslCertificate::fromPath(qEnvironmentVariable("VEXTALK_UPDATE_CA_FILE"));
#endif
    return configuration;
}

UpdateService &UpdateService::shared()
{
    static UpdateService *service = new UpdateService(buildConfiguration(), DBusFileRevealer::shared());  // lives as long as the process
    return *service;
}

UpdateService::UpdateService(UpdaterConfiguration configuration, FileRevealer &revealer, QObject *parent)
    : QObject(parent),
      m_updater(std::make_unique<Updater>(std::move(configuration), *this)),
      m_dialogModel(std::make_unique<UpdateDialogModel>())
{
    m_dialogModel->attach(*m_updater, revealer);
    connect(m_dialogModel.get(), &UpdateDialogModel::visibleChanged, this, [this] {
        if (m_dialogModel->isVisible() && !m_dialogWindow)
            m_dialogWindow = std::make_unique<UpdateDialogWindow>(*m_dialogModel);
    });
    // Copies the updater's readiness and emits only on a real change. The mirror starts as false
    // while a new updater is idle and reports true, so the direct call below is what makes the
    // property correct before the first signal arrives.
    const auto follow = [this] {
        if (m_canCheckForUpdates == m_updater->canCheckForUpdates())
            return;
        m_canCheckForUpdates = m_updater->canCheckForUpdates();
        emit canCheckForUpdatesChanged();
    };
    connect(m_updater.get(), &Updater::canCheckForUpdatesChanged, this, follow);
    follow();  // the first value
    m_logger.info(u"Update service initialized (built-in appcast updater)"_s);
}

// Defaulted here because the header only forward-declares the dialog classes, and unique_ptr needs
// their full types to delete them.
UpdateService::~UpdateService() = default;

void UpdateService::checkForUpdates()
{
    m_logger.info(u"Checking for updates..."_s);
    m_updater->checkForUpdates();
}

void UpdateService::checkForUpdatesInBackground()
{
    m_logger.info(u"Checking for updates in background..."_s);
    m_updater->checkForUpdatesInBackground();
}

QString UpdateService::feedURLString() const
{
    return m_updater->configuration().feedURL;
}

void UpdateService::didFinishLoading(const Appcast &appcast)
{
    m_logger.info(u"Loaded appcast with %1 items"_s.arg(appcast.items.size()));
}

void UpdateService::didFindValidUpdate(const AppcastItem &item)
{
    m_logger.info(u"Found update: "_s + item.displayVersion);
}

void UpdateService::didNotFindUpdate(const UpdateError &error)
{
    m_logger.info(u"No update available: "_s + error.description());
}

void UpdateService::didAbortWithError(const UpdateError &error)
{
    m_logger.error(u"Update aborted: "_s + error.description());
}
