/*
 * Builds what the model picker shows straight from the settings and, for Ollama, the fetched local
 * list; each getter computes its result anew and caches nothing. Changes of provider, model or
 * local list are all relayed to the one signal `changed`, on which QML reads the properties again.
 * A choice goes the other way: it is written to the settings, whose own signal then brings the new
 * selection back to the rows. The popover is closed through the window state, which may be absent.
 */
#include "ViewModels/ModelPickerModel.h"

#include "Platform/AppEvents.h"
#include "Services/AISettings.h"
#include "ViewModels/ChatWindowState.h"

// Built on the first call and kept until the program ends, so the returned reference stays valid.
// The order here is the order of the rows.
const QList<BuiltInModel> &openAIModels()
{
    static const QList<BuiltInModel> models{
        {QStringLiteral("gpt-4o"), QStringLiteral("128K"), true},
        {QStringLiteral("gpt-4o-mini"), QStringLiteral("128K"), false},
        {QStringLiteral("gpt-4-turbo"), QStringLiteral("128K"), false},
        {QStringLiteral("gpt-3.5-turbo"), QStringLiteral("16K"), false},
    };
    return models;
}

const QList<BuiltInModel> &openRouterModels()
{
    static const QList<BuiltInModel> models{
        {QStringLiteral("anthropic/claude-3.5-sonnet"), QStringLiteral("200K"), true},
        {QStringLiteral("anthropic/claude-3-opus"), QStringLiteral("200K"), false},
        {QStringLiteral("google/gemini-2.0-flash-exp"), QStringLiteral("1M"), true},
        {QStringLiteral("openai/gpt-4o"), QStringLiteral("128K"), false},
        {QStringLiteral("meta-llama/llama-3.1-70b-instruct"), QStringLiteral("128K"), false},
    };
    return models;
}

QString lastModelPiece(const QString &model)
{
    // Empty pieces are skipped, so "openai/gpt-4o" gives "gpt-4o" and "llama3/" gives "llama3". A
    // text of slashes alone leaves no piece and comes back as it was.
    const QStringList pieces = model.split(u'/', Qt::SkipEmptyParts);
    return pieces.isEmpty() ? model : pieces.last();
}

QString currentModelName(const QString &model, AIProvider provider)
{
    return model.isEmpty() ? defaultModel(provider) : lastModelPiece(model);
}

bool isModelSelected(const QString &model, AIProvider provider, const QString &value)
{
    return model == value || (model.isEmpty() && value == defaultModel(provider));
}

ModelIcon providerIcon(AIProvider provider)
{
    switch (provider) {
    case AIProvider::Ollama:
        return {QStringLiteral("purple"), QStringLiteral("O"), false};
    case AIProvider::OpenAI:
        return {QStringLiteral("green"), QStringLiteral("brain"), true};
    case AIProvider::OpenRouter:
        return {QStringLiteral("orange"), QStringLiteral("arrow.triangle.branch"), true};
    }
    return {};
}

ModelIcon providerIconForModel(const QString &id)
{
    // The match is case-sensitive and looks anywhere in the id, not just before the slash.
    const auto has = [&id](const char *part) { return id.contains(QLatin1String(part)); };
    // The order of the tests decides when an id fits several: one containing both "claude" and
    // "llama" gets the first icon. "meta-llama/llama-3.1-70b-instruct" falls through three tests
    // and matches "meta".
    if (has("anthropic") || has("claude"))
        return {QStringLiteral("#d9a680"), QStringLiteral("A"), false};  // sRGB 0.85, 0.65, 0.5
    if (has("google") || has("gemini"))
        return {QStringLiteral("blue"), QStringLiteral("diamond.fill"), true};
    if (has("openai") || has("gpt"))
        return {QStringLiteral("green"), QStringLiteral("brain"), true};
    if (has("meta") || has("llama"))
        return {QStringLiteral("indigo"), QStringLiteral("M"), false};
    return {QStringLiteral("gray"), QStringLiteral("cpu"), true};
}

QVariantMap iconMap(const ModelIcon &icon)
{
    return {{QStringLiteral("color"), icon.color}, {QStringLiteral("mark"), icon.mark},
            {QStringLiteral("isSymbol"), icon.isSymbol}};
}

ModelPickerModel::ModelPickerModel(QObject *parent) : ModelPickerModel(AISettings::shared(), parent) {}

// The settings are held by reference, so they must outlive this object.
ModelPickerModel::ModelPickerModel(AISettings &settings, QObject *parent)
    : QObject(parent), m_settings(settings), m_localModels(settings)
{
    m_localModels.setSilent(true);
    // `changed` is the notify signal of six properties, so any one of these three sources
    // refreshes the header and the rows together. A property that depends on another source needs
    // its own connection here.
    connect(&m_settings, &AISettings::providerChanged, this, &ModelPickerModel::changed);
    connect(&m_settings, &AISettings::modelChanged, this, &ModelPickerModel::changed);
    connect(&m_localModels, &LocalModelList::modelsChanged, this, &ModelPickerModel::changed);
}

void ModelPickerModel::setWindowState(ChatWindowState *state)
{
    if (m_windowState == state)
        return;
    // Held in a QPointer, which turns null when the window state is destroyed; close() relies on
    // that.
    m_windowState = state;
    emit windowStateChanged();
}

QString ModelPickerModel::providerName() const
{
    return m_settings.providerName();
}

bool ModelPickerModel::isOllama() const
{
    return m_settings.provider() == AIProvider::Ollama;
}

QString ModelPickerModel::currentModelName() const
{
    // The leading :: is needed: inside the class the plain name finds this member, which takes no
    // arguments and hides the free function.
    return ::currentModelName(m_settings.model(), m_settings.provider());
}

QVariantMap ModelPickerModel::headerIcon() const
{
    return iconMap(providerIcon(m_settings.provider()));
}

QString ModelPickerModel::sectionTitle() const
{
    switch (m_settings.provider()) {
    case AIProvider::Ollama:
        return QStringLiteral("LOCAL MODELS");
    case AIProvider::OpenAI:
        return QStringLiteral("OPENAI MODELS");
    case AIProvider::OpenRouter:
        return QStringLiteral("POPULAR MODELS");
    }
    return {};
}

QVariantList ModelPickerModel::rows() const
{
    const AIProvider provider = m_settings.provider();
    // One shape for the rows of all three providers. Selection compares the stored `value`, not
    // the shown `name`, because for OpenRouter the two differ.
    const auto row = [&](const QString &name, const QString &value, const QString &context, bool isNew,
                         const ModelIcon &icon) {
        return QVariantMap{{QStringLiteral("name"), name},
                           {QStringLiteral("value"), value},
                           {QStringLiteral("context"), context},
                           {QStringLiteral("isNew"), isNew},
                           {QStringLiteral("icon"), iconMap(icon)},
                           {QStringLiteral("isSelected"), isModelSelected(m_settings.model(), provider, value)}};
    };
    QVariantList rows;
    switch (provider) {
    case AIProvider::Ollama:
        // The local list knows names only, so the context stays empty and no row is marked new.
        // There are no rows while the list is empty.
        for (const QString &name : m_localModels.models())
            rows.append(row(name, name, {}, false, providerIcon(AIProvider::Ollama)));
        break;
    case AIProvider::OpenAI:
        for (const BuiltInModel &model : openAIModels())
            rows.append(row(model.name, model.name, model.context, model.isNew, providerIcon(AIProvider::OpenAI)));
        break;
    case AIProvider::OpenRouter:
        // The row shows the last piece but stores the whole id: "openai/gpt-4o" is shown as
        // "gpt-4o". The icon is looked up by the whole id too, so the vendor's prefix can match.
        for (const BuiltInModel &model : openRouterModels())
            rows.append(row(lastModelPiece(model.name), model.name, model.context, model.isNew,
                            providerIconForModel(model.name)));
        break;
    }
    return rows;
}

void ModelPickerModel::appear()
{
    // The other two providers read built-in tables and need no fetch. What the fetch finds arrives
    // later through modelsChanged, which makes QML read `rows` again.
    if (isOllama())
        m_localModels.fetch();
}

void ModelPickerModel::choose(const QString &value)
{
    // Expects a row's `value`, not its `name`; a shortened OpenRouter name would no longer match
    // its row in isModelSelected.
    m_settings.setModel(value);
    close();
}

void ModelPickerModel::manageModels()
{
    close();
    AppEvents::shared().post(QStringLiteral("openSettings"));
}

void ModelPickerModel::close()
{
    // Without a window state, or once it is gone, closing does nothing, while the choice or the
    // settings request still goes ahead.
    if (m_windowState)
        m_windowState->setShowModelPicker(false);
}
