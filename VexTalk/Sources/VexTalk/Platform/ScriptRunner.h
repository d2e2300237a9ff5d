// Runs one AppleScript program text for the agent's AppleScript tool. A runner ends at once
// with CancelledError when its token is cancelled (the tool cancels it at its time limit).
//
//   const ScriptOutcome outcome = co_await runner.run(script, token);
//   if (outcome.kind == ScriptOutcome::Kind::finished) use(outcome.result.value_or(...));
#pragma once

#include "Platform/CancelToken.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

struct ScriptOutcome {
    enum class Kind { compileFailed, failed, finished };
    Kind kind = Kind::failed;
    std::optional<QString> message;       // failed: the interpreter's message
    std::optional<QString> briefMessage;  // failed: its brief message
    std::optional<QString> result;        // finished: the result's text, when it has one
};

class ScriptRunner {
public:
    virtual ~ScriptRunner() = default;
    // Whether scripts can run on this system.
    [[nodiscard]] virtual bool isAvailable() const = 0;
    virtual QCoro::Task<ScriptOutcome> run(QString script, CancelToken token) = 0;
};
