/*
 * Writes one log line for each kind of check, through a logger made on first use; neither method
 * keeps state or gives its caller a result.
 */
#include "Application/UpdateService.h"

#include "Platform/Logger.h"

namespace {
const Logger &updateLogger()
{
    static const Logger logger(QStringLiteral("com.morlenco.vextalk.UpdateService"));
    return logger;
}
} // namespace

UpdateService &UpdateService::shared()
{
    static UpdateService service;
    return service;
}

void UpdateService::checkForUpdatesInBackground() { updateLogger().info(QStringLiteral("Checking for updates in background...")); }

void UpdateService::checkForUpdates() { updateLogger().info(QStringLiteral("Checking for updates...")); }
