/*
 * Keeps the state of the update dialog as a name plus the values its texts need, and derives every
 * text and button from them on demand. The updater drives it through the show...() overrides,
 * which store their values and, except for download progress, switch state through show(). The
 * buttons go the other way: primaryAction() and secondaryAction() call the updater or the
 * revealer. attach() links the two sides; without it the buttons still change the dialog but reach
 * nobody.
 */
#include "ViewModels/UpdateDialogModel.h"

#include "Platform/DesktopServices.h"
#include "Utilities/Formatters.h"

using namespace Qt::Literals::StringLiterals;

UpdateDialogModel::UpdateDialogModel(QObject *parent) : QObject(parent) {}

UpdateDialogModel::~UpdateDialogModel()
{
    // The updater holds a plain pointer to this object, so it is cleared here. m_updater is a
    // QPointer and reads as null if the updater was destroyed first.
    if (m_updater)
        m_updater->setUserInterface(nullptr);
}

void UpdateDialogModel::attach(Updater &updater, FileRevealer &revealer)
{
    m_updater = &updater;
    m_revealer = &revealer;
    m_runningVersion = updater.configuration().runningVersion;
    updater.setUserInterface(this);
}

QString UpdateDialogModel::message() const
{
    if (m_state == u"checking")
        return u"Checking for updates…"_s;
    // Both values go into one arg() call, so a "%2" inside the first would not be replaced by the
    // second.
    if (m_state == u"available")
        return u"VexTalk %1 is available. You have %2."_s.arg(m_displayVersion, m_runningVersion);
    if (m_state == u"downloading")
        return u"Downloading VexTalk %1…"_s.arg(m_displayVersion);
    if (m_state == u"verified")
        return u"The update is downloaded and verified."_s;
    if (m_state == u"upToDate")
        return u"You're up to date."_s;
    // Reached for "failed", and for any state name not handled above.
    return u"Update failed: "_s + m_reason;
}

QString UpdateDialogModel::detail() const
{
    if (m_state == u"available")
        return u"The package is checked against its signature before it is offered to you."_s;
    if (m_state == u"verified")
        return u"Install it from your files: VexTalk does not open or run it."_s;
    if (m_state == u"upToDate")
        return u"VexTalk %1 is the newest version."_s.arg(m_runningVersion);
    return {};
}

QString UpdateDialogModel::primaryButton() const
{
    if (m_state == u"checking" || m_state == u"downloading")
        return u"Cancel"_s;
    if (m_state == u"available")
        return u"Download"_s;
    if (m_state == u"verified")
        return u"Show in Files"_s;
    return u"OK"_s;
}

QString UpdateDialogModel::secondaryButton() const
{
    if (m_state == u"available")
        return u"Later"_s;
    if (m_state == u"verified")
        return u"Close"_s;
    return {};
}

double UpdateDialogModel::progress() const
{
    if (m_state != u"downloading" || m_total <= 0)
        return -1;
    // 3 of 4 bytes give 0.75; the clamp holds the bar at 1 if more arrives than the announced
    // total.
    return std::clamp(double(m_received) / double(m_total), 0.0, 1.0);
}

QString UpdateDialogModel::progressText() const
{
    if (m_state != u"downloading")
        return {};
    return u"%1 of %2"_s.arg(formatByteCount(m_received), formatByteCount(m_total));
}

void UpdateDialogModel::primaryAction()
{
    if (!m_visible)
        return;
    if (m_state == u"available") {
        // The counts of an earlier download are cleared, so progress() gives -1 until the first
        // report. The state is shown before download() is called, so that a failure reported from
        // within that call is not overwritten by "downloading".
        m_received = 0;
        m_total = 0;
        show(u"downloading"_s);
        if (m_updater)
            m_updater->download();
        return;
    }
    if (m_state == u"verified") {
        if (m_revealer)
            m_revealer->reveal(m_packagePath);
        hide();
        return;
    }
    // In the remaining states the first button is "Cancel" or "OK", and both mean the same as
    // closing the dialog.
    secondaryAction();
}

void UpdateDialogModel::secondaryAction()
{
    if (!m_visible)
        return;
    hide();
    if (m_updater)
        m_updater->dismiss();  // stops a check or download under way
}

void UpdateDialogModel::presentPreview(const QString &state, const QVariantMap &values)
{
    // Keys absent from `values` give empty texts and zero counts, which replace whatever was
    // stored before.
    m_displayVersion = values.value(u"displayVersion"_s).toString();
    m_runningVersion = values.value(u"runningVersion"_s).toString();
    m_received = values.value(u"received"_s).toLongLong();
    m_total = values.value(u"total"_s).toLongLong();
    m_reason = values.value(u"reason"_s).toString();
    m_packagePath = values.value(u"path"_s).toString();
    show(state);
    emit progressChanged();
}

void UpdateDialogModel::showChecking()
{
    show(u"checking"_s);
}

void UpdateDialogModel::showUpdateFound(const AppcastItem &item, const QString &runningVersion)
{
    m_displayVersion = item.displayVersion;
    m_runningVersion = runningVersion;
    show(u"available"_s);
}

void UpdateDialogModel::showDownloadProgress(qint64 received, qint64 total)
{
    // Leaves the state alone: progress() and progressText() show these counts only while it is
    // "downloading".
    m_received = received;
    m_total = total;
    emit progressChanged();
}

void UpdateDialogModel::showDownloaded(const QString &path)
{
    m_packagePath = path;
    show(u"verified"_s);
}

void UpdateDialogModel::showUpToDate()
{
    show(u"upToDate"_s);
}

void UpdateDialogModel::showFailure(const QString &reason)
{
    m_reason = reason;
    show(u"failed"_s);
}

void UpdateDialogModel::show(const QString &state)
{
    m_state = state;
    emit changed();
    // progress() and progressText() also depend on the state but notify through their own signal,
    // so it is sent with every change of state. Visibility comes last, so the dialog opens with
    // its texts already up to date.
    emit progressChanged();
    if (!m_visible) {
        m_visible = true;
        emit visibleChanged();
    }
}

void UpdateDialogModel::hide()
{
    if (!m_visible)
        return;
    m_visible = false;
    emit visibleChanged();
}
