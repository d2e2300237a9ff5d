// The models installed on the local model server: a GET of the effective base URL +
// "/api/tags", read from "models" and "name". The settings sheet and the model picker each
// own one while they are shown; QML type `LocalModelList`, main thread.
//
//   LocalModelList list;          // over AISettings::shared()
//   list.fetch();                 // loading until the answer is read
//   list.models();                // {"llama3:latest", "qwen3-vl:2b"}, or the earlier list after a failure
//
// A fetch clears `error`, sets `loading` and ends with `loading` false whatever happens: the
// sorted names on success; on failure the list stays and `error` says why (kept empty when
// `silent`). Fetches may overlap; each writes its result when it ends. Nothing is logged. A
// fetch still running when the list goes ends its transfer and writes nothing.
#pragma once

#include "Platform/CancelToken.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <optional>
#include <variant>

class AISettings;

// The error texts a fetch shows.
namespace LocalModelErrors {
inline const QString invalidURL = QStringLiteral("Invalid Ollama URL");
inline const QString cannotConnect = QStringLiteral("Cannot connect to Ollama");
inline const QString notResponding = QStringLiteral("Ollama not responding");
inline const QString badShape = QStringLiteral("Failed to parse models");
} // namespace LocalModelErrors

// `baseURL` + "/api/tags", joined as text (a trailing "/" gives "//api/tags").
[[nodiscard]] QString modelTagsURL(const QString &baseURL);

// The names of an answer with status 200: every string "name" of the objects in "models", in
// code-point order, duplicates kept; or the error text for a body that is not a JSON object
// or array (cannotConnect) or has the wrong shape (badShape).
[[nodiscard]] std::variant<QStringList, QString> readModelTags(const QByteArray &body);

// `names` sorted by code point (the order of their UTF-8 bytes).
[[nodiscard]] QStringList sortedByCodePoint(QStringList names);

class LocalModelList : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QStringList models READ models NOTIFY modelsChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
    // The model picker's mode: failures leave `error` empty.
    Q_PROPERTY(bool silent READ silent WRITE setSilent NOTIFY silentChanged)
public:
    explicit LocalModelList(QObject *parent = nullptr);
    explicit LocalModelList(AISettings &settings, QObject *parent = nullptr);
    ~LocalModelList() override;

    [[nodiscard]] const QStringList &models() const { return m_models; }
    [[nodiscard]] bool loading() const { return m_loading; }
    [[nodiscard]] const QString &error() const { return m_error; }
    [[nodiscard]] bool silent() const { return m_silent; }
    void setSilent(bool silent);

    // Starts a fetch from the settings' effective base URL; does not wait for it.
    Q_INVOKABLE void fetch();

    // The entries of a picker over the list: "Default (<defaultModel>)" standing for "", then
    // the names, each standing for itself.
    Q_INVOKABLE QStringList pickerTexts(const QString &defaultModel) const;
    // The entry that stands for `value`, or -1 when none does.
    Q_INVOKABLE int pickerIndex(const QString &value) const;
    // The value entry `index` stands for ("" for the default entry).
    Q_INVOKABLE QString pickerValue(int index) const;

signals:
    void modelsChanged();
    void loadingChanged();
    void errorChanged();
    void silentChanged();

private:
    static QCoro::Task<> run(QPointer<LocalModelList> self, QString url, CancelToken token);
    void finish(std::variant<QStringList, QString> result);
    void setLoading(bool loading);
    void setError(const QString &error);

    AISettings &m_settings;
    QStringList m_models;
    bool m_loading = false;
    QString m_error;
    bool m_silent = false;
    CancelToken m_token;  // cancelled when the list goes
};
