/*
 * Translates levels to their stored names and back by searching one table, which also supplies the
 * list of names, so the three functions cannot disagree.
 */
#include "Services/ToolConfirmationLevel.h"

#include <array>
#include <utility>

namespace {

// Settings hold these strings, so rewording one makes values saved under the old wording
// unreadable. A new level needs a row here, or `rawValue` runs into Q_UNREACHABLE.
const std::array<std::pair<ToolConfirmationLevel, const char *>, 4> kLevelNames{{
    {ToolConfirmationLevel::never, "Never"},
    {ToolConfirmationLevel::always, "Always"},
    {ToolConfirmationLevel::onWrite, "On Write/Delete"},
    {ToolConfirmationLevel::onDangerous, "On Dangerous Actions"},
}};

} // namespace

QString rawValue(ToolConfirmationLevel level)
{
    for (const auto &[value, name] : kLevelNames) {
        if (value == level)
            return QString::fromLatin1(name);
    }
    Q_UNREACHABLE();
}

std::optional<ToolConfirmationLevel> toolConfirmationLevel(const QString &raw)
{
    for (const auto &[value, name] : kLevelNames) {
        if (raw == QLatin1String(name))
            return value;
    }
    return std::nullopt;
}

QStringList allToolConfirmationLevelNames()
{
    QStringList names;
    for (const auto &[value, name] : kLevelNames)
        names.append(QString::fromLatin1(name));
    return names;
}
