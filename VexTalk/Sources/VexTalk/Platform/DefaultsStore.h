// The user defaults: one process-wide typed key-value store in <config>/defaults.json
// (format: VexTalk/docs/defaults-format.md). Values keep their kind: boolean, 64-bit
// integer, double, text, data (bytes), list and map. A typed read answers nothing when the
// key is missing or holds another kind; each caller applies its own fallback on top.
//
//   DefaultsStore &defaults = DefaultsStore::shared();
//   defaults.setDouble(u"ai_temperature"_s, 0.7);
//   const double t = defaults.doubleValue(u"ai_temperature"_s).value_or(0.7);
//
// Every change is written at once and atomically; a failed write is logged at error level
// and leaves the previous file intact (the new value stays in memory). A file that does not
// parse is moved aside as "defaults.json.corrupt-<UTC time>" and the store starts empty.
// Main thread only.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

struct DefaultsValue;
using DefaultsList = std::vector<DefaultsValue>;
using DefaultsMap = std::map<QString, DefaultsValue>;

struct DefaultsValue : std::variant<bool, qint64, double, QString, QByteArray, DefaultsList, DefaultsMap> {
    using variant::variant;
    bool operator==(const DefaultsValue &) const = default;
};

class DefaultsStore {
public:
    // Opens (or starts) the store kept in `filePath`.
    explicit DefaultsStore(QString filePath);
    DefaultsStore(const DefaultsStore &) = delete;
    DefaultsStore &operator=(const DefaultsStore &) = delete;

    // The process's store in Paths::configFolder(), opened on first use.
    static DefaultsStore &shared();

    // One value written in the file's form (docs/defaults-format.md); nothing for JSON text
    // the store would not write.
    [[nodiscard]] static std::optional<DefaultsValue> decodeValue(const QByteArray &jsonText);

    [[nodiscard]] const QString &filePath() const { return m_filePath; }
    [[nodiscard]] bool contains(const QString &key) const { return m_values.count(key) != 0; }
    [[nodiscard]] std::optional<DefaultsValue> value(const QString &key) const;

    [[nodiscard]] std::optional<bool> boolValue(const QString &key) const { return typed<bool>(key); }
    [[nodiscard]] std::optional<qint64> integerValue(const QString &key) const { return typed<qint64>(key); }
    [[nodiscard]] std::optional<double> doubleValue(const QString &key) const { return typed<double>(key); }
    [[nodiscard]] std::optional<QString> stringValue(const QString &key) const { return typed<QString>(key); }
    [[nodiscard]] std::optional<QByteArray> dataValue(const QString &key) const { return typed<QByteArray>(key); }
    [[nodiscard]] std::optional<DefaultsList> listValue(const QString &key) const { return typed<DefaultsList>(key); }
    [[nodiscard]] std::optional<DefaultsMap> mapValue(const QString &key) const { return typed<DefaultsMap>(key); }

    // Stores `value` under `key` and writes the file. Doubles that are not finite are refused
    // with a logged error (JSON cannot hold them).
    void set(const QString &key, DefaultsValue value);
    void setBool(const QString &key, bool value) { set(key, DefaultsValue(value)); }
    void setInteger(const QString &key, qint64 value) { set(key, DefaultsValue(value)); }
    void setDouble(const QString &key, double value) { set(key, DefaultsValue(value)); }
    void setString(const QString &key, const QString &value) { set(key, DefaultsValue(value)); }
    void setData(const QString &key, const QByteArray &value) { set(key, DefaultsValue(value)); }
    // Stores every (key, value), in order, and writes the file once (settings that are saved
    // together).
    void setValues(std::vector<std::pair<QString, DefaultsValue>> values);
    void remove(const QString &key);

private:
    template<typename T>
    [[nodiscard]] std::optional<T> typed(const QString &key) const
    {
        const auto it = m_values.find(key);
        if (it == m_values.end())
            return std::nullopt;
        if (const T *held = std::get_if<T>(&it->second))
            return *held;
        return std::nullopt;
    }

    // Stores `value` in memory; false (logged) when it cannot be written.
    bool assign(const QString &key, DefaultsValue value);
    void load();
    void save() const;

    QString m_filePath;
    DefaultsMap m_values;
};
