/*
 * Fetches the model names from a server and keeps them for display. fetch() raises loading, clears
 * the error and starts the coroutine run(), which checks the address, awaits the reply and has
 * readModelTags turn the body into sorted names or an error text. finish() takes either outcome
 * and lowers loading. The picker methods map between values and entries, with the default entry at
 * 0 and the names from 1.
 */
#include "ViewModels/LocalModelList.h"

#include "Platform/HttpClient.h"
#include "Platform/NetworkError.h"
#include "Services/AISettings.h"

#include <nlohmann/json.hpp>

#include <algorithm>

QString modelTagsURL(const QString &baseURL)
{
    return baseURL + QStringLiteral("/api/tags");
}

std::variant<QStringList, QString> readModelTags(const QByteArray &body)
{
    const nlohmann::json document = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
    // Parsing without exceptions yields a discarded value for text that is not JSON. A bare scalar
    // such as 5 is treated alike, while an array goes on to the shape check below.
    if (document.is_discarded() || !(document.is_object() || document.is_array()))
        return LocalModelErrors::cannotConnect;
    if (!document.is_object())
        return LocalModelErrors::badShape;
    const auto models = document.find("models");
    if (models == document.end() || !models->is_array())
        return LocalModelErrors::badShape;
    QStringList names;
    for (const nlohmann::json &model : *models) {
        // One entry that is not an object rejects the whole list, whereas an object without a
        // string name is only passed over.
        if (!model.is_object())
            return LocalModelErrors::badShape;
        const auto name = model.find("name");
        if (name != model.end() && name->is_string())
            names.append(QString::fromStdString(name->get<std::string>()));
    }
    return sortedByCodePoint(std::move(names));
}

QStringList sortedByCodePoint(QStringList names)
{
    // UTF-16 order differs from code-point order above U+FFFF; UTF-8 byte order does not.
    std::vector<std::pair<QByteArray, QString>> keyed;
    keyed.reserve(std::size_t(names.size()));
    for (QString &name : names)
        keyed.emplace_back(name.toUtf8(), std::move(name));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    QStringList sorted;
    sorted.reserve(qsizetype(keyed.size()));
    for (auto &entry : keyed)
        sorted.append(std::move(entry.second));
    return sorted;
}

LocalModelList::LocalModelList(QObject *parent) : LocalModelList(AISettings::shared(), parent) {}

LocalModelList::LocalModelList(AISettings &settings, QObject *parent) : QObject(parent), m_settings(settings) {}

LocalModelList::~LocalModelList()
{
    m_token.cancel(CancelReason::OwnerGone);
}

void LocalModelList::setSilent(bool silent)
{
    if (m_silent == silent)
        return;
    m_silent = silent;
    emit silentChanged();
}

void LocalModelList::fetch()
{
    setLoading(true);
    setError({});
    (void)run(this, modelTagsURL(m_settings.effectiveBaseURL()), m_token);  // runs on by itself
}

QStringList LocalModelList::pickerTexts(const QString &defaultModel) const
{
    return QStringList{QStringLiteral("Default (%1)").arg(defaultModel)} + m_models;
}

int LocalModelList::pickerIndex(const QString &value) const
{
    if (value.isEmpty())
        return 0;
    const qsizetype index = m_models.indexOf(value);
    // Names start at entry 1, so the first model gives 1, and an unknown value stays -1 instead of
    // becoming 0, the default entry.
    return index < 0 ? -1 : int(index) + 1;
}

QString LocalModelList::pickerValue(int index) const
{
    // Entry 0, -1 and indexes past the end all give the empty value, so m_models is not read out
    // of range.
    return index >= 1 && index <= m_models.size() ? m_models[index - 1] : QString();
}

QCoro::Task<> LocalModelList::run(QPointer<LocalModelList> self, QString url, CancelToken token)
{
    const std::optional<QUrl> address = webURL(url);
    if (!address) {
        // No null check is needed: nothing has been awaited yet, so this still runs inside fetch()
        // on a live list.
        self->finish(LocalModelErrors::invalidURL);
        co_return;
    }
    std::variant<QStringList, QString> result;
    try {
        HttpRequest request{*address};
        auto transfer = HttpClient::fetch(std::move(request), token);
        const HttpResponse response = co_await std::move(transfer);
        result = response.status == 200 ? readModelTags(response.body) : LocalModelErrors::notResponding;
    } catch (const NetworkError &) {
        result = LocalModelErrors::cannotConnect;
    } catch (const CancelledError &) {
        co_return;  // the list is gone
    }
    // The list may have been destroyed during the await; the pointer is then null and the result
    // is dropped.
    if (self)
        self->finish(std::move(result));
}

void LocalModelList::finish(std::variant<QStringList, QString> result)
{
    if (auto *names = std::get_if<QStringList>(&result)) {
        if (m_models != *names) {
            m_models = std::move(*names);
            emit modelsChanged();
        }
    } else if (!m_silent) {
        setError(std::get<QString>(result));
    }
    // Lowered last, so a handler of loadingChanged already sees the new names or error.
    setLoading(false);
}

void LocalModelList::setLoading(bool loading)
{
    if (m_loading == loading)
        return;
    m_loading = loading;
    emit loadingChanged();
}

void LocalModelList::setError(const QString &error)
{
    if (m_error == error)
        return;
    m_error = error;
    emit errorChanged();
}
