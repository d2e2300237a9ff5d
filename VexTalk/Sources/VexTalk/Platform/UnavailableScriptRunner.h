// The script runner of systems without AppleScript (Linux): every run fails with
// "AppleScript is not available on this platform".
#pragma once

#include "Platform/ScriptRunner.h"

class UnavailableScriptRunner final : public ScriptRunner {
public:
    [[nodiscard]] bool isAvailable() const override { return false; }
    QCoro::Task<ScriptOutcome> run(QString script, CancelToken token) override;
};
