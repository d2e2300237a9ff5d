/*
 * Turns a tool call into the short texts, symbol names and colour names of its line.
 * `toolCallFromForm` first rebuilds a call from a QML map, giving each argument a typed value;
 * `briefArguments` then relies on those types, since it considers text values only. Nothing is
 * kept between calls.
 */
#include "ViewModels/ToolCallRules.h"

#include "Utilities/FilePaths.h"
#include "Utilities/TextUtilities.h"

using namespace Qt::Literals::StringLiterals;

namespace {

// Null both for a missing argument and for one that is not text. The pointer leads into
// `arguments` and lives no longer than that entry. An empty text still gives a pointer, so an
// empty "action" wins over a "command".
const QString *textArgument(const ToolCall::Arguments &arguments, const QString &name)
{
    const auto found = arguments.find(name);
    return found == arguments.end() ? nullptr : std::get_if<QString>(&found->second.value);
}

// What QML hands back: texts stay texts, Booleans and numbers keep their kind; lists and
// objects only have to stay not text and read as null.
AnyCodableValue argumentFromVariant(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QString: return {value.toString()};
    case QMetaType::Bool: return {value.toBool()};
    // Whole numbers and fractions share one kind, so 3 is held as 3.0.
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Double: return {value.toDouble()};
    default: return {nullptr};
    }
}

} // namespace

QString toolCountText(qsizetype count)
{
    return u"%1 tool%2 used"_s.arg(count).arg(count == 1 ? QString() : u"s"_s);
}

QString toolLineIcon(const QString &toolName)
{
    if (toolName == u"filesystem")
        return u"folder.fill"_s;
    if (toolName == u"shell")
        return u"terminal.fill"_s;
    if (toolName == u"applescript")
        return u"applescript.fill"_s;
    return u"wrench.fill"_s;
}

QString briefArguments(const ToolCall::Arguments &arguments)
{
    if (const QString *action = textArgument(arguments, u"action"_s)) {
        if (const QString *path = textArgument(arguments, u"path"_s))
            return *action + u' ' + lastPathComponent(*path);
        return *action;
    }
    if (const QString *command = textArgument(arguments, u"command"_s)) {
        // A command of exactly 30 clusters is shown whole; one of 31 becomes its first 30 and the
        // dots. Counting clusters keeps a character made of several code units from being cut
        // apart.
        if (graphemeCount(*command) > kCommandSummaryLength)
            return graphemePrefix(*command, kCommandSummaryLength) + u"..."_s;
        return *command;
    }
    return {};
}

QString toolStatusColor(ToolCallStatus status)
{
    switch (status) {
    case ToolCallStatus::pending:
    case ToolCallStatus::executing: return u"blue"_s;
    case ToolCallStatus::awaitingConfirmation: return u"orange"_s;
    case ToolCallStatus::completed: return u"green"_s;
    case ToolCallStatus::failed: return u"red"_s;
    // Leaves the switch for the gray below, which also serves a value outside the enumerators.
    case ToolCallStatus::cancelled: break;
    }
    return u"gray"_s;
}

QString toolStatusSymbol(ToolCallStatus status)
{
    switch (status) {
    case ToolCallStatus::pending:
    case ToolCallStatus::executing: break;
    case ToolCallStatus::awaitingConfirmation: return u"questionmark.circle.fill"_s;
    case ToolCallStatus::completed: return u"checkmark.circle.fill"_s;
    case ToolCallStatus::failed: return u"xmark.circle.fill"_s;
    case ToolCallStatus::cancelled: return u"slash.circle.fill"_s;
    }
    return {};
}

ToolCall toolCallFromForm(const QVariantMap &form)
{
    ToolCall call;
    // A missing key gives an invalid variant, which reads as an empty text here and as an empty
    // map for the arguments, so no key has to be checked first.
    call.id = form.value(u"id"_s).toString();
    call.toolName = form.value(u"toolName"_s).toString();
    const QVariantMap arguments = form.value(u"arguments"_s).toMap();
    for (auto it = arguments.cbegin(); it != arguments.cend(); ++it)
        call.arguments.emplace(it.key(), argumentFromVariant(it.value()));
    call.status = toolCallStatus(form.value(u"status"_s).toString()).value_or(ToolCallStatus::pending);
    return call;
}
