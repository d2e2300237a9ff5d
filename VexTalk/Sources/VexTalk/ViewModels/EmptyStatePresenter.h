// What the empty conversation shows: the greeting by the folder's index state and the agent
// mode, and, only while the folder has no index, the offer to index it with the card of
// supported file types (display text only; nothing is filtered by it).
// QML type `EmptyStatePresenter`; main thread.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

struct EmptyStateGreeting {
    QString title;
    QString subtitle;
    bool operator==(const EmptyStateGreeting &) const = default;
};

// "Agent Ready", "Ready to search" or "Get started", with its subtitle.
[[nodiscard]] EmptyStateGreeting emptyStateGreeting(bool folderIndexed, bool agentModeEnabled);

struct FileTypeGroup {
    QString symbol;
    QString colorName;  // a colour of the theme: "blue", "green", "orange"
    QStringList labels;
};
// Documents, code and images, in that order.
[[nodiscard]] const QList<FileTypeGroup> &supportedFileTypeGroups();

class EmptyStatePresenter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool folderIndexed READ folderIndexed WRITE setFolderIndexed NOTIFY greetingChanged)
    Q_PROPERTY(bool agentModeEnabled READ agentModeEnabled WRITE setAgentModeEnabled NOTIFY greetingChanged)
    Q_PROPERTY(QString title READ title NOTIFY greetingChanged)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY greetingChanged)
    // The index button and the file-type card.
    Q_PROPERTY(bool offersIndexing READ offersIndexing NOTIFY greetingChanged)
    // [{"symbol", "colorName", "labels"}] of supportedFileTypeGroups().
    Q_PROPERTY(QVariantList fileTypeGroups READ fileTypeGroups CONSTANT)

public:
    explicit EmptyStatePresenter(QObject *parent = nullptr) : QObject(parent) {}

    [[nodiscard]] bool folderIndexed() const { return m_folderIndexed; }
    void setFolderIndexed(bool indexed);
    [[nodiscard]] bool agentModeEnabled() const { return m_agentModeEnabled; }
    void setAgentModeEnabled(bool enabled);
    [[nodiscard]] QString title() const { return emptyStateGreeting(m_folderIndexed, m_agentModeEnabled).title; }
    [[nodiscard]] QString subtitle() const { return emptyStateGreeting(m_folderIndexed, m_agentModeEnabled).subtitle; }
    [[nodiscard]] bool offersIndexing() const { return !m_folderIndexed; }
    [[nodiscard]] QVariantList fileTypeGroups() const;

signals:
    void greetingChanged();

private:
    bool m_folderIndexed = false;
    bool m_agentModeEnabled = false;
};
