/*
 * Works out the provider page's texts from the shared settings on each read and keeps no copy of
 * them, so a provider change only has to be announced for QML to read them again. Links go through
 * one opener that all instances share.
 */
#include "Onboarding/ApiSetupPageModel.h"

#include "Application/WebLinks.h"
#include "Platform/DesktopServices.h"
#include "Services/AISettings.h"

namespace {

// Not owned: whoever sets it must keep it alive until it is replaced or set to null.
UrlOpener *g_pageLinkOpener = nullptr;

UrlOpener &pageLinkOpener() { return g_pageLinkOpener ? *g_pageLinkOpener : DesktopUrlOpener::shared(); }

} // namespace

ApiSetupPageModel::ApiSetupPageModel(QObject *parent) : QObject(parent), m_settings(AISettings::shared())
{
    // One signal serves both needsKey and keyLinkText, since both depend on the provider alone.
    connect(&m_settings, &AISettings::providerChanged, this, &ApiSetupPageModel::providerTextsChanged);
}

void ApiSetupPageModel::setLinkOpener(UrlOpener *opener) { g_pageLinkOpener = opener; }

bool ApiSetupPageModel::needsKey() const { return m_settings.provider() != AIProvider::Ollama; }

QString ApiSetupPageModel::keyLinkText() const
{
    return needsKey() ? QStringLiteral("Get your %1 API key").arg(rawValue(m_settings.provider())) : QString();
}

void ApiSetupPageModel::setShowAPIKey(bool shown)
{
    if (m_showAPIKey == shown)
        return;
    m_showAPIKey = shown;
    emit showAPIKeyChanged();
}

void ApiSetupPageModel::openKeyPage()
{
    if (const QUrl url = WebLinks::apiKeyPage(m_settings.provider()); url.isValid())
        pageLinkOpener().openUrl(url);
}

void ApiSetupPageModel::openRunnerSite() { pageLinkOpener().openUrl(QUrl(WebLinks::ollamaSite)); }
