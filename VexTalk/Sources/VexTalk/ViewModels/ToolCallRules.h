// What the tool-call section of an assistant message shows, as functions of its calls: the
// header, and per call the tool's symbol, a one-line summary of its arguments and the
// status's symbol and colour (Theme names).
//
//   briefArguments({{u"action"_s, AnyCodableValue{u"read"_s}}, {u"path"_s, AnyCodableValue{u"/srv/a.txt"_s}}})
//       == u"read a.txt"
#pragma once

#include "Models/ToolCall.h"

#include <QString>
#include <QVariantMap>

// Commands are summarised by this many grapheme clusters and "...".
inline constexpr qsizetype kCommandSummaryLength = 30;

// "1 tool used", "3 tools used".
[[nodiscard]] QString toolCountText(qsizetype count);
// By exact tool name: "folder.fill", "terminal.fill", "applescript.fill", else "wrench.fill".
[[nodiscard]] QString toolLineIcon(const QString &toolName);
// Only text values count: a text "action" (with the last component of a text "path"), else a
// text "command" shortened to 30 grapheme clusters, else empty.
[[nodiscard]] QString briefArguments(const ToolCall::Arguments &arguments);
[[nodiscard]] QString toolStatusColor(ToolCallStatus status);
// The status's symbol; empty for pending and executing, which show a spinner.
[[nodiscard]] QString toolStatusSymbol(ToolCallStatus status);

// A call as the message list publishes it (its JSON form) read back; a form that does not
// read gives a pending call of no tool.
[[nodiscard]] ToolCall toolCallFromForm(const QVariantMap &form);
