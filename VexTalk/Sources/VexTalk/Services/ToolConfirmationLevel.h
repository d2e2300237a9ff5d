// How often the user must confirm a tool's calls: one entry per tool in the agent settings,
// stored as its raw value.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

enum class ToolConfirmationLevel { never, always, onWrite, onDangerous };

// "Never", "Always", "On Write/Delete", "On Dangerous Actions".
[[nodiscard]] QString rawValue(ToolConfirmationLevel level);
// The level whose raw value is exactly `raw` (letter case included).
[[nodiscard]] std::optional<ToolConfirmationLevel> toolConfirmationLevel(const QString &raw);
// Every raw value, in the order of the cases (the order a picker offers them).
[[nodiscard]] QStringList allToolConfirmationLevelNames();
