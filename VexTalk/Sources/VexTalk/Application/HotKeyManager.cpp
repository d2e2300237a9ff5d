/*
 * Starting and stopping switch a flag in the one process-wide instance; stopping writes its log
 * line even if monitoring was already off.
 */
#include "Application/HotKeyManager.h"

#include "Platform/Logger.h"

namespace {
const Logger &hotKeyLogger()
{
    static const Logger logger(QStringLiteral("com.morlenco.vextalk.HotKeyManager"));
    return logger;
}
} // namespace

HotKeyManager &HotKeyManager::shared()
{
    static HotKeyManager manager;
    return manager;
}

void HotKeyManager::startMonitoring() { m_isMonitoring = true; }

void HotKeyManager::stopMonitoring()
{
    m_isMonitoring = false;
    hotKeyLogger().info(QStringLiteral("Hotkey monitoring stopped"));
}
