// What the tool confirmation sheet shows for one pending call, and the user's answer.
// The sheet gives the call as its JSON form ({"toolName", "arguments", ...}); `allow()` and
// `deny()` answer once: the first answer emits `confirmed` or `denied`, later ones do
// nothing. Allowing with `dontAskAgain` set then sets the tool's level to `never`, on a later
// turn of the event loop. QML type `ToolConfirmationPresenter`; main thread.
#pragma once

#include "Models/AnyCodableValue.h"
#include "Models/ToolCall.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <optional>

struct ArgumentRow {
    QString name;
    QString value;  // formatValue of the argument
    bool operator==(const ArgumentRow &) const = default;
};

// The system symbol of a tool: "folder.fill", "terminal.fill", "applescript.fill", else
// "wrench.and.screwdriver.fill".
[[nodiscard]] QString toolIcon(const QString &toolName);
// The shell and AppleScript always; the file system when the lower-cased "action" is
// exactly "write" or "delete".
[[nodiscard]] bool isDangerousTool(const ToolCall &call);
// The warning for the tool (and the file system's action, compared unchanged).
[[nodiscard]] QString dangerWarning(const ToolCall &call);
// "(none)" for no value, text unchanged, every other kind as plainValueText.
[[nodiscard]] QString formatValue(const std::optional<PlainValue> &value);
// One row per argument, by name in code-point order.
[[nodiscard]] QList<ArgumentRow> argumentRows(const ToolCall &call);
// A plain value from what QML hands over (Booleans, numbers, text, lists, maps, null).
[[nodiscard]] PlainValue plainValueFromVariant(const QVariant &value);

class ToolConfirmationPresenter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariantMap toolCall READ toolCallMap WRITE setToolCallMap NOTIFY toolCallChanged)
    Q_PROPERTY(QString toolName READ toolName NOTIFY toolCallChanged)
    Q_PROPERTY(QString toolIcon READ toolIcon NOTIFY toolCallChanged)
    Q_PROPERTY(bool isDangerousTool READ isDangerousTool NOTIFY toolCallChanged)
    // Empty when the call is not dangerous.
    Q_PROPERTY(QString dangerWarning READ dangerWarning NOTIFY toolCallChanged)
    // [{"name", "value", "displayValue"}] in the order of argumentRows(); the display value is
    // the value joined within its tokens (it wraps at white space, or inside a token longer
    // than the line), and text copied from it comes out as the value.
    Q_PROPERTY(QVariantList argumentRows READ argumentRowsList NOTIFY toolCallChanged)
    Q_PROPERTY(bool dontAskAgain READ dontAskAgain WRITE setDontAskAgain NOTIFY dontAskAgainChanged)
    Q_PROPERTY(bool answered READ answered NOTIFY answeredChanged)

public:
    explicit ToolConfirmationPresenter(QObject *parent = nullptr);

    // A new call: clears `dontAskAgain` and the answer.
    void setToolCall(ToolCall call);
    [[nodiscard]] const ToolCall &call() const { return m_call; }

    [[nodiscard]] QVariantMap toolCallMap() const { return m_toolCallMap; }
    void setToolCallMap(const QVariantMap &toolCall);
    [[nodiscard]] QString toolName() const { return m_call.toolName; }
    [[nodiscard]] QString toolIcon() const;
    [[nodiscard]] bool isDangerousTool() const;
    [[nodiscard]] QString dangerWarning() const;
    [[nodiscard]] QVariantList argumentRowsList() const;
    [[nodiscard]] bool dontAskAgain() const { return m_dontAskAgain; }
    void setDontAskAgain(bool dontAskAgain);
    [[nodiscard]] bool answered() const { return m_answered; }

    Q_INVOKABLE void allow();
    Q_INVOKABLE void deny();

signals:
    void toolCallChanged();
    void dontAskAgainChanged();
    void answeredChanged();
    void confirmed();
    void denied();

private:
    // False when the call was answered already.
    bool markAnswered();

    ToolCall m_call;
    QVariantMap m_toolCallMap;
    bool m_dontAskAgain = false;
    bool m_answered = false;
};
