/*
 * Keeps the defaults as a map in memory and mirrors it in one JSON file. The constructor loads the
 * file; after that, reads come from memory, and accepted changes rewrite the file as a whole.
 * encode() and decode() must stay the inverse of each other, above all in how they mark bytes and
 * escape keys. A file that is read but cannot be decoded is renamed, so that the next save does
 * not replace it.
 */
#include "Platform/DefaultsStore.h"

#include "Platform/AtomicFile.h"
#include "Platform/Logger.h"
#include "Platform/Paths.h"

#include <QDateTime>
#include <QFile>

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace {

using nlohmann::json;

const Logger &defaultsStoreLogger()
{
    static const Logger instance(QStringLiteral("com.morlenco.vextalk.DefaultsStore"));
    return instance;
}

// Bounds the recursion of decode(). The root has depth 0, so a value at depth 64 is still read,
// while one at 65 fails the whole document.
constexpr int kMaxDepth = 64;
// A JSON object with this as its single key stands for bytes: the two bytes of "Hi" are written as
// {"$data": "SGk="}.
const std::string kDataKey = "$data";

// Keys of maps that start with "$" get one more, so that no map reads as a data value.
std::string escapeKey(const QString &key)
{
    // A map key "$data" is written as "$$data", while "name" stays as it is.
    const std::string utf8 = key.toStdString();
    return utf8.starts_with('$') ? '$' + utf8 : utf8;
}

QString unescapeKey(const std::string &key)
{
    // Takes off just the added sign: "$$data" gives "$data" and "$$$x" gives "$$x".
    return QString::fromStdString(key.starts_with("$$") ? key.substr(1) : key);
}

// Looks through nested lists and maps as well. JSON has no infinity or NaN: dump() would write
// null for them, which decode() rejects, and with it the whole file at the next load.
bool containsNonFinite(const DefaultsValue &value)
{
    if (const double *d = std::get_if<double>(&value))
        return !std::isfinite(*d);
    if (const DefaultsList *list = std::get_if<DefaultsList>(&value)) {
        for (const DefaultsValue &item : *list) {
            if (containsNonFinite(item))
                return true;
        }
    }
    if (const DefaultsMap *map = std::get_if<DefaultsMap>(&value)) {
        for (const auto &[key, item] : *map) {
            if (containsNonFinite(item))
                return true;
        }
    }
    return false;
}

json encode(const DefaultsValue &value)
{
    struct Visitor {
        json operator()(bool v) const { return v; }
        json operator()(qint64 v) const { return std::int64_t(v); }
        json operator()(double v) const { return v; }
        json operator()(const QString &v) const { return v.toStdString(); }
        json operator()(const QByteArray &v) const { return json{{kDataKey, v.toBase64().toStdString()}}; }
        json operator()(const DefaultsList &v) const
        {
            json array = json::array();
            for (const DefaultsValue &item : v)
                array.push_back(encode(item));
            return array;
        }
        json operator()(const DefaultsMap &v) const
        {
            json object = json::object();
            for (const auto &[key, item] : v)
                object[escapeKey(key)] = encode(item);
            return object;
        }
    };
    return std::visit(Visitor{}, static_cast<const DefaultsValue::variant &>(value));
}

// Nothing when `node` is not a value the store writes.
std::optional<DefaultsValue> decode(const json &node, int depth)
{
    if (depth > kMaxDepth)
        return std::nullopt;
    switch (node.type()) {
    case json::value_t::boolean: return DefaultsValue(node.get<bool>());
    case json::value_t::number_integer: return DefaultsValue(qint64(node.get<std::int64_t>()));
    // The parser gives whole numbers without a minus sign this type. Those above
    // 9223372036854775807 do not fit a qint64 and are rejected, not wrapped to negative ones.
    case json::value_t::number_unsigned: {
        const auto v = node.get<std::uint64_t>();
        if (v > std::uint64_t(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return DefaultsValue(qint64(v));
    }
    // A double such as 2.0 is written with its decimal point, so it comes back as a double and not
    // as an integer.
    case json::value_t::number_float: return DefaultsValue(node.get<double>());
    case json::value_t::string: return DefaultsValue(QString::fromStdString(node.get<std::string>()));
    case json::value_t::array: {
        DefaultsList list;
        for (const json &item : node) {
            auto decoded = decode(item, depth + 1);
            // One unreadable item fails the list and, through the callers, the whole document, so
            // no item is dropped silently.
            if (!decoded)
                return std::nullopt;
            list.push_back(std::move(*decoded));
        }
        return DefaultsValue(std::move(list));
    }
    case json::value_t::object: {
        // A map of the caller's cannot match here, since its keys that start with "$" were escaped
        // when written.
        if (node.size() == 1 && node.contains(kDataKey)) {
            const json &data = node.at(kDataKey);
            if (!data.is_string())
                return std::nullopt;
            // Stops at the first invalid character, so that damaged Base64 counts as unreadable
            // and does not yield wrong bytes.
            const auto bytes = QByteArray::fromBase64Encoding(QByteArray::fromStdString(data.get<std::string>()),
                                                              QByteArray::AbortOnBase64DecodingErrors);
            if (!bytes)
                return std::nullopt;
            return DefaultsValue(*bytes);
        }
        DefaultsMap map;
        for (const auto &[key, item] : node.items()) {
            auto decoded = decode(item, depth + 1);
            if (!decoded)
                return std::nullopt;
            map.emplace(unescapeKey(key), std::move(*decoded));
        }
        return DefaultsValue(std::move(map));
    }
    default: return std::nullopt;
    }
}

} // namespace

DefaultsStore::DefaultsStore(QString filePath) : m_filePath(std::move(filePath))
{
    load();
}

DefaultsStore &DefaultsStore::shared()
{
    static DefaultsStore instance(Paths::configFolder() + QStringLiteral("/defaults.json"));
    return instance;
}

std::optional<DefaultsValue> DefaultsStore::decodeValue(const QByteArray &jsonText)
{
    // The final false turns exceptions off; malformed text comes back as a discarded value, tested
    // next.
    const json document = json::parse(jsonText.begin(), jsonText.end(), nullptr, false);
    if (document.is_discarded())
        return std::nullopt;
    return decode(document, 0);
}

std::optional<DefaultsValue> DefaultsStore::value(const QString &key) const
{
    const auto it = m_values.find(key);
    if (it == m_values.end())
        return std::nullopt;
    return it->second;
}

// Changes memory only and leaves saving to the caller, so that setValues() can write once for many
// values. A refused value leaves the key's previous one in place.
bool DefaultsStore::assign(const QString &key, DefaultsValue value)
{
    if (containsNonFinite(value)) {
        defaultsStoreLogger().error(QStringLiteral("Failed to store the default %1: a number that is not finite").arg(key));
        return false;
    }
    m_values.insert_or_assign(key, std::move(value));
    return true;
}

void DefaultsStore::set(const QString &key, DefaultsValue value)
{
    if (assign(key, std::move(value)))
        save();
}

void DefaultsStore::setValues(std::vector<std::pair<QString, DefaultsValue>> values)
{
    bool changed = false;
    // assign() stands before the ||, so it still runs once changed is true. A refused value does
    // not stop the others, and of two values for one key the later wins.
    for (auto &[key, value] : values)
        changed = assign(key, std::move(value)) || changed;
    if (changed)
        save();
}

void DefaultsStore::remove(const QString &key)
{
    // erase() returns the number of entries removed, so an unknown key costs no write.
    if (m_values.erase(key))
        save();
}

void DefaultsStore::load()
{
    QFile file(m_filePath);
    // A missing file is no error: the store starts empty and the first save creates the file.
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        defaultsStoreLogger().error(QStringLiteral("Failed to read the defaults from %1: %2").arg(m_filePath, file.errorString()));
        return;
    }
    const QByteArray bytes = file.readAll();
    file.close();
    const json document = json::parse(bytes.begin(), bytes.end(), nullptr, false);
    std::optional<DefaultsValue> decoded;
    // A discarded parse result is not an object either, so malformed JSON also ends up in the
    // renaming below.
    if (document.is_object())
        decoded = decode(document, 0);
    // An object at the root can still decode to bytes, as {"$data": "SGk="} does, hence the test
    // for a map.
    if (decoded && std::holds_alternative<DefaultsMap>(*decoded)) {
        m_values = std::get<DefaultsMap>(std::move(*decoded));
        return;
    }
    // QFile::rename() does not overwrite, so the milliseconds help to keep an earlier renamed file
    // from blocking this one.
    const QString aside = m_filePath + QStringLiteral(".corrupt-")
                          + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss.zzz'Z'"));
    if (QFile::rename(m_filePath, aside))
        defaultsStoreLogger().warning(QStringLiteral("The defaults file %1 could not be read; it was moved to %2 and the defaults start empty")
                             .arg(m_filePath, aside));
    else
        defaultsStoreLogger().error(QStringLiteral("The defaults file %1 could not be read nor moved aside; the defaults start empty")
                           .arg(m_filePath));
}

void DefaultsStore::save() const
{
    const std::string text = encode(DefaultsValue(m_values)).dump(2) + '\n';
    QString error;
    // After a failed write memory keeps the new values, so the next save that succeeds stores them
    // too.
    if (!writeFileAtomically(m_filePath, QByteArray::fromStdString(text), &error))
        defaultsStoreLogger().error(QStringLiteral("Failed to write the defaults: %1").arg(error));
}
