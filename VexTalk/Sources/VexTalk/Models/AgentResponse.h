// What one agent run gives back: the answer, the calls that ended (in the order they ended)
// and the model's reasoning text of its last turn.
#pragma once

#include "Models/ToolCall.h"

#include <QList>
#include <QString>

#include <optional>

struct AgentResponse {
    QString content;
    QList<ToolCall> toolCalls;
    std::optional<QString> thinking;
};
