/*
 * Turns a pending tool call into the texts of a confirmation prompt and sends the user's answer
 * back as a signal. A call from QML arrives as a variant map, is converted to a ToolCall of plain
 * values and goes through setToolCall(), which also resets `dontAskAgain` and the answer. The free
 * functions work on a ToolCall alone, and the presenter's getters compute from m_call on every
 * read, so toolCallChanged is what refreshes them. allow() and deny() both pass through
 * markAnswered(), which lets one answer through per call.
 */
#include "ViewModels/ToolConfirmationPresenter.h"

#include "Models/JsonCoding.h"
#include "Services/AgentSettings.h"
#include "Utilities/TextUtilities.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMetaObject>

#include <algorithm>
#include <limits>

namespace {

// The "action" argument when it is text.
std::optional<QString> actionOf(const ToolCall &call)
{
    const auto found = call.arguments.find(QStringLiteral("action"));
    if (found == call.arguments.end())
        return std::nullopt;
    if (const QString *text = std::get_if<QString>(&found->second.value))
        return *text;
    return std::nullopt;
}

// Converts recursively, with `depth` counting the containers around the value (0 at the top).
// Values nested deeper than kMaxJsonDepth become null, which bounds the recursion; a list at the
// limit keeps its length but holds nulls.
PlainValue plainValueFromVariant(const QVariant &value, int depth)
{
    if (depth > kMaxJsonDepth)
        return nullptr;
    switch (value.typeId()) {
    case QMetaType::Bool: return value.toBool();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::LongLong: return qint64(value.toLongLong());
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        const qulonglong number = value.toULongLong();
        // Unsigned values that fit stay exact integers: 9223372036854775807 is kept, while
        // 9223372036854775808 would overflow qint64 and becomes a double, which may round.
        if (number <= qulonglong(std::numeric_limits<qint64>::max()))
            return qint64(number);
        return double(number);
    }
    case QMetaType::Float:
    case QMetaType::Double: return value.toDouble();
    case QMetaType::QString: return value.toString();
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        PlainList list;
        for (const QVariant &element : value.toList())
            list.push_back(plainValueFromVariant(element, depth + 1));
        return list;
    }
    case QMetaType::QVariantMap: {
        PlainMap map;
        // toMap() returns a copy, so it is held in a local: begin() and end() must come from the
        // same container.
        const QVariantMap members = value.toMap();
        for (auto it = members.begin(); it != members.end(); ++it)
            map.insert_or_assign(it.key(), plainValueFromVariant(it.value(), depth + 1));
        return map;
    }
    // An invalid variant and any type not listed above end up as null rather than as an error.
    default: return nullptr;
    }
}

} // namespace

QString toolIcon(const QString &toolName)
{
    if (toolName == u"filesystem")
        return QStringLiteral("folder.fill");
    if (toolName == u"shell")
        return QStringLiteral("terminal.fill");
    if (toolName == u"applescript")
        return QStringLiteral("applescript.fill");
    return QStringLiteral("wrench.and.screwdriver.fill");
}

bool isDangerousTool(const ToolCall &call)
{
    if (call.toolName == u"shell" || call.toolName == u"applescript")
        return true;
    if (call.toolName != u"filesystem")
        return false;
    const std::optional<QString> action = actionOf(call);
    if (!action)
        return false;
    const QString lowered = lowercased(*action);
    return lowered == u"write" || lowered == u"delete";
}

QString dangerWarning(const ToolCall &call)
{
    if (call.toolName == u"shell")
        return QStringLiteral("Shell commands can modify your system. Only allow if you trust this action.");
    if (call.toolName == u"applescript")
        return QStringLiteral("AppleScript can control applications and access system features.");
    if (call.toolName == u"filesystem") {
        const std::optional<QString> action = actionOf(call);
        if (action == u"delete")
            return QStringLiteral("This will permanently delete the specified file or folder.");
        if (action == u"write")
            return QStringLiteral("This will create or overwrite the specified file.");
        return QStringLiteral("This action will modify files on your system.");
    }
    return QStringLiteral("This tool may modify your system.");
}

QString formatValue(const std::optional<PlainValue> &value)
{
    if (!value)
        return QStringLiteral("(none)");
    return plainValueText(*value);
}

QList<ArgumentRow> argumentRows(const ToolCall &call)
{
    QList<ArgumentRow> rows;
    for (const auto &[name, value] : call.arguments)
        rows.append({name, formatValue(value.value)});
    // UTF-8 byte order is code-point order; QString's own order compares UTF-16 units.
    std::sort(rows.begin(), rows.end(),
              [](const ArgumentRow &a, const ArgumentRow &b) { return a.name.toUtf8() < b.name.toUtf8(); });
    return rows;
}

PlainValue plainValueFromVariant(const QVariant &value)
{
    return plainValueFromVariant(value, 0);
}

ToolConfirmationPresenter::ToolConfirmationPresenter(QObject *parent) : QObject(parent)
{
    // Text copied from a shown value carries its display joiners: take them out again, in
    // whichever clipboard it went to (the edit menu, the keys and the X selection alike).
    QClipboard *clipboard = QGuiApplication::clipboard();
    // Having `this` as context ends the connection with the presenter, so the lambda never runs on
    // a destroyed one.
    connect(clipboard, &QClipboard::changed, this, [this, clipboard](QClipboard::Mode mode) {
        const QString text = clipboard->text(mode);
        if (!text.contains(QChar(0x2060)))
            return;
        // Matches any part of a displayed value, since the user may select only some of it. Text
        // with joiners that is not found in the current call's rows is left as it was copied.
        const auto shown = [&](const ArgumentRow &row) { return joiningWithinTokens(row.value).contains(text); };
        const QList<ArgumentRow> rows = argumentRows(m_call);
        if (std::any_of(rows.begin(), rows.end(), shown))
            clipboard->setText(withoutWordJoiners(text), mode);
    });
}

void ToolConfirmationPresenter::setToolCall(ToolCall call)
{
    m_call = std::move(call);
    emit toolCallChanged();
    setDontAskAgain(false);
    if (m_answered) {
        m_answered = false;
        emit answeredChanged();
    }
}

void ToolConfirmationPresenter::setToolCallMap(const QVariantMap &toolCall)
{
    // Stored before setToolCall() emits toolCallChanged, so a binding that reads `toolCall` on
    // that signal gets the new map together with the new call.
    m_toolCallMap = toolCall;
    ToolCall call;
    call.toolName = toolCall.value(QStringLiteral("toolName")).toString();
    const QVariantMap arguments = toolCall.value(QStringLiteral("arguments")).toMap();
    for (auto it = arguments.begin(); it != arguments.end(); ++it)
        call.arguments.insert_or_assign(it.key(), AnyCodableValue{plainValueFromVariant(it.value())});
    setToolCall(std::move(call));
}

QString ToolConfirmationPresenter::toolIcon() const
{
    return ::toolIcon(m_call.toolName);
}

bool ToolConfirmationPresenter::isDangerousTool() const
{
    return ::isDangerousTool(m_call);
}

QString ToolConfirmationPresenter::dangerWarning() const
{
    // The free function has a sentence for every tool, even an unknown one, so the check here is
    // what keeps the text empty for harmless calls.
    return isDangerousTool() ? ::dangerWarning(m_call) : QString();
}

QVariantList ToolConfirmationPresenter::argumentRowsList() const
{
    QVariantList rows;
    for (const ArgumentRow &row : argumentRows(m_call))
        rows.append(QVariantMap{{QStringLiteral("name"), row.name},
                                {QStringLiteral("value"), row.value},
                                {QStringLiteral("displayValue"), joiningWithinTokens(row.value)}});
    return rows;
}

void ToolConfirmationPresenter::setDontAskAgain(bool dontAskAgain)
{
    if (dontAskAgain == m_dontAskAgain)
        return;
    m_dontAskAgain = dontAskAgain;
    emit dontAskAgainChanged();
}

bool ToolConfirmationPresenter::markAnswered()
{
    if (m_answered)
        return false;
    // Set before the signal, so a handler that calls allow() or deny() again is turned away.
    m_answered = true;
    emit answeredChanged();
    return true;
}

void ToolConfirmationPresenter::allow()
{
    if (!markAnswered())
        return;
    if (m_dontAskAgain) {
        AgentSettings *settings = &AgentSettings::shared();
        // The tool name is captured by value because the lambda runs later, when m_call may
        // already hold another call. `confirmed` is emitted first, so directly connected handlers
        // run before the level changes. deny() ignores `dontAskAgain`.
        QMetaObject::invokeMethod(
            settings, [settings, tool = m_call.toolName] { settings->setConfirmationLevel(ToolConfirmationLevel::never, tool); },
            Qt::QueuedConnection);
    }
    emit confirmed();
}

void ToolConfirmationPresenter::deny()
{
    if (markAnswered())
        emit denied();
}
