// The "Software Update" dialog's state: what the updater asks it to show (checking, an update
// available, downloading with its byte counts, verified, up to date, failed) and the buttons
// of each state. Return answers the first button (`primaryAction`), Escape and closing the
// window the other (`secondaryAction`). "Show in Files" reveals the verified package through
// the FileRevealer; nothing downloaded is ever opened or run.
#pragma once

#include "Services/Updater.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

class FileRevealer;

class UpdateDialogModel : public QObject, public UpdaterUserInterface {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool visible READ isVisible NOTIFY visibleChanged)
    // "checking", "available", "downloading", "verified", "upToDate", "failed".
    Q_PROPERTY(QString state READ state NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(QString detail READ detail NOTIFY changed)
    Q_PROPERTY(QString primaryButton READ primaryButton NOTIFY changed)
    Q_PROPERTY(QString secondaryButton READ secondaryButton NOTIFY changed)
    Q_PROPERTY(bool showsProgress READ showsProgress NOTIFY changed)
    // 0 to 1; below 0 while the amount is not known.
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(QString progressText READ progressText NOTIFY progressChanged)
public:
    explicit UpdateDialogModel(QObject *parent = nullptr);
    ~UpdateDialogModel() override;

    // The updater it answers and shows; the revealer of "Show in Files".
    void attach(Updater &updater, FileRevealer &revealer);

    [[nodiscard]] bool isVisible() const { return m_visible; }
    [[nodiscard]] QString state() const { return m_state; }
    [[nodiscard]] QString message() const;
    [[nodiscard]] QString detail() const;
    [[nodiscard]] QString primaryButton() const;
    [[nodiscard]] QString secondaryButton() const;
    [[nodiscard]] bool showsProgress() const { return m_state == u"checking" || m_state == u"downloading"; }
    [[nodiscard]] double progress() const;
    [[nodiscard]] QString progressText() const;
    // The verified package; empty before.
    [[nodiscard]] const QString &packagePath() const { return m_packagePath; }

    Q_INVOKABLE void primaryAction();
    Q_INVOKABLE void secondaryAction();
    // Shows `state` with the values of `values` ("displayVersion", "runningVersion",
    // "received", "total", "reason", "path"), as the updater would; for the previews.
    Q_INVOKABLE void presentPreview(const QString &state, const QVariantMap &values);

    // UpdaterUserInterface
    void showChecking() override;
    void showUpdateFound(const AppcastItem &item, const QString &runningVersion) override;
    void showDownloadProgress(qint64 received, qint64 total) override;
    void showDownloaded(const QString &path) override;
    void showUpToDate() override;
    void showFailure(const QString &reason) override;

signals:
    void visibleChanged();
    void changed();
    void progressChanged();

private:
    void show(const QString &state);
    void hide();

    QPointer<Updater> m_updater;
    FileRevealer *m_revealer = nullptr;
    bool m_visible = false;
    QString m_state = QStringLiteral("checking");
    QString m_displayVersion;
    QString m_runningVersion;
    QString m_reason;
    QString m_packagePath;
    qint64 m_received = 0;
    qint64 m_total = 0;
};
