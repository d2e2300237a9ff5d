// The model's whole answer to one tool-calling turn: its text and the tool calls, in the
// order they arrived (both when both came), and how the stream ended.
#pragma once

#include "Services/ParsedToolCall.h"
#include "Services/StreamEnd.h"

#include <QList>
#include <QString>

struct FunctionCallingReply {
    QString content;
    QList<ParsedToolCall> toolCalls;
    StreamEnd end;
};
