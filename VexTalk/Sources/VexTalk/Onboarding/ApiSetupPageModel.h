// What the wizard's provider page shows beside AISettings, which its cards and its key field
// assign directly: whether the chosen provider takes a key, the text of its key page's link and
// whether the key shows in clear (it starts masked). The links open in the default browser
// through the link opener. QML type `ApiSetupPageModel`, made by `ApiSetupPage.qml`; main thread.
#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class AISettings;
class UrlOpener;

class ApiSetupPageModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool needsKey READ needsKey NOTIFY providerTextsChanged)
    Q_PROPERTY(QString keyLinkText READ keyLinkText NOTIFY providerTextsChanged)
    Q_PROPERTY(bool showAPIKey READ showAPIKey WRITE setShowAPIKey NOTIFY showAPIKeyChanged)
public:
    // Over the process's settings.
    explicit ApiSetupPageModel(QObject *parent = nullptr);

    // Where every page model opens its links from now on; null: the desktop's browser.
    static void setLinkOpener(UrlOpener *opener);

    // OpenAI and OpenRouter take a key; Ollama does not.
    [[nodiscard]] bool needsKey() const;
    // "Get your OpenAI API key", "Get your OpenRouter API key"; empty for Ollama.
    [[nodiscard]] QString keyLinkText() const;
    [[nodiscard]] bool showAPIKey() const { return m_showAPIKey; }
    void setShowAPIKey(bool shown);

    // The provider's API-key page; nothing for Ollama.
    Q_INVOKABLE void openKeyPage();
    // The local model runner's site.
    Q_INVOKABLE void openRunnerSite();

signals:
    void providerTextsChanged();
    void showAPIKeyChanged();

private:
    AISettings &m_settings;
    bool m_showAPIKey = false;
};
