// The model picker popover of the chat window's input area: the model in use, the models of
// the current provider (the local model server's installed models for Ollama, a built-in
// table for OpenAI and for OpenRouter) and "Manage models". QML type `ModelPickerModel`, made
// by the popover each time it opens; main thread.
//
//   choose(u"openai/gpt-4o"_s);   // stores the id as the model, then closes the popover
//   manageModels();               // closes the popover, then posts "openSettings"
#pragma once

#include "Services/AIProvider.h"
#include "ViewModels/LocalModelList.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

class AISettings;
class ChatWindowState;

struct BuiltInModel {
    QString name;  // the stored value; for OpenRouter the full id
    QString context;
    bool isNew = false;
};

// A round icon: a circle in a gradient of `color` (a Theme colour's name or "#rrggbb") with a
// white letter, or a symbol's system name when `isSymbol`.
struct ModelIcon {
    QString color;
    QString mark;
    bool isSymbol = false;
    bool operator==(const ModelIcon &) const = default;
};

[[nodiscard]] const QList<BuiltInModel> &openAIModels();
[[nodiscard]] const QList<BuiltInModel> &openRouterModels();

// The last non-empty "/"-separated piece of `model`; `model` unchanged when it has none.
[[nodiscard]] QString lastModelPiece(const QString &model);
// The header's name: the last piece of `model`, or the provider's default model in full when
// `model` is empty.
[[nodiscard]] QString currentModelName(const QString &model, AIProvider provider);
// Whether the row storing `value` is the model in use (an empty model means the default).
[[nodiscard]] bool isModelSelected(const QString &model, AIProvider provider, const QString &value);
[[nodiscard]] ModelIcon providerIcon(AIProvider provider);
// By the first substring of the full id that matches: Anthropic, Google, OpenAI, Meta, else a
// grey chip.
[[nodiscard]] ModelIcon providerIconForModel(const QString &id);

class ModelPickerModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(ChatWindowState *windowState READ windowState WRITE setWindowState NOTIFY windowStateChanged)
    Q_PROPERTY(LocalModelList *localModels READ localModels CONSTANT)
    Q_PROPERTY(QString providerName READ providerName NOTIFY changed)
    Q_PROPERTY(bool isOllama READ isOllama NOTIFY changed)
    Q_PROPERTY(QString currentModelName READ currentModelName NOTIFY changed)
    Q_PROPERTY(QVariantMap headerIcon READ headerIcon NOTIFY changed)
    Q_PROPERTY(QString sectionTitle READ sectionTitle NOTIFY changed)
    // The section's rows: name (shown), value (stored), context, isNew, icon, isSelected.
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
public:
    explicit ModelPickerModel(QObject *parent = nullptr);
    explicit ModelPickerModel(AISettings &settings, QObject *parent = nullptr);

    [[nodiscard]] ChatWindowState *windowState() const { return m_windowState; }
    void setWindowState(ChatWindowState *state);
    [[nodiscard]] LocalModelList *localModels() { return &m_localModels; }
    [[nodiscard]] QString providerName() const;
    [[nodiscard]] bool isOllama() const;
    [[nodiscard]] QString currentModelName() const;
    [[nodiscard]] QVariantMap headerIcon() const;
    [[nodiscard]] QString sectionTitle() const;
    [[nodiscard]] QVariantList rows() const;

    // The popover came on screen: with Ollama the installed models are fetched.
    Q_INVOKABLE void appear();
    Q_INVOKABLE void choose(const QString &value);
    Q_INVOKABLE void manageModels();

signals:
    void windowStateChanged();
    void changed();

private:
    void close();

    AISettings &m_settings;
    LocalModelList m_localModels;
    QPointer<ChatWindowState> m_windowState;
};

// An icon as QML reads it: color, mark, isSymbol.
[[nodiscard]] QVariantMap iconMap(const ModelIcon &icon);
