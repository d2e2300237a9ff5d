// The tool-call section of an assistant message for `ToolCallsSection.qml`: the header and one
// line per call in list order, each a map of "id", "toolName", "icon", "summary",
// "statusColor", "statusSymbol" (empty: a spinner) and "status" (the raw value). Set
// `toolCalls` to the message's `toolCalls` role; it follows every change of a call. QML type
// `ToolCallsSectionModel`; main thread.
#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

class ToolCallsSectionModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariantList toolCalls READ toolCalls WRITE setToolCalls NOTIFY toolCallsChanged)
    Q_PROPERTY(QString headerText READ headerText NOTIFY toolCallsChanged)
    Q_PROPERTY(QVariantList lines READ lines NOTIFY toolCallsChanged)

public:
    explicit ToolCallsSectionModel(QObject *parent = nullptr) : QObject(parent) {}

    [[nodiscard]] QVariantList toolCalls() const { return m_toolCalls; }
    void setToolCalls(const QVariantList &toolCalls);
    [[nodiscard]] QString headerText() const { return m_headerText; }
    [[nodiscard]] QVariantList lines() const { return m_lines; }

signals:
    void toolCallsChanged();

private:
    QVariantList m_toolCalls;
    QString m_headerText;
    QVariantList m_lines;
};
