// The JSON forms of the records in Models: ordered objects whose keys follow the fields'
// declaration order, optional fields left out when absent and read as absent when missing or
// null, enumerations as their raw values, dates as ISO 8601 in UTC with milliseconds
// ("2025-03-01T14:05:09.123Z"); the forms are listed in VexTalk/docs/record-json.md.
//
// Each record has `Json encodeX(const X &)` and `X decodeX(const Json &)`; decoders throw
// `DecodingError` and are built from the field readers below:
//
//   requireObject(json);
//   SearchResult result(field(json, "file", decodeString), optionalField(json, "line", decodeInteger), ...);
#pragma once

#include "Models/DecodingError.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariant>

#include <nlohmann/json.hpp>

#include <optional>
#include <type_traits>

using Json = nlohmann::ordered_json;

// Nesting deeper than this is refused by `parseJson` and by the decoders of nested values.
inline constexpr int kMaxJsonDepth = 256;

// One JSON value from `text`; DecodingError(dataCorrupted) when it is not JSON or nests
// deeper than kMaxJsonDepth.
[[nodiscard]] Json parseJson(const QByteArray &text);
// `value` as compact UTF-8 JSON text.
[[nodiscard]] QByteArray compactJson(const Json &value);
// `value` as QML reads it: maps, lists, texts, Booleans, 64-bit integers and doubles; null as a
// null QVariant.
[[nodiscard]] QVariant variantFromJson(const Json &value);

[[nodiscard]] Json encodeString(const QString &text);
[[nodiscard]] Json encodeDate(const QDateTime &date);
[[nodiscard]] QString formatJsonDate(const QDateTime &date);
// A date in exactly the form formatJsonDate writes; nothing for any other text.
[[nodiscard]] std::optional<QDateTime> parseJsonDate(const QString &text);

// Adds `key` with `encode(*value)` when `value` is present.
template<typename T, typename Encode>
void putOptional(Json &object, const char *key, const std::optional<T> &value, Encode &&encode)
{
    if (value)
        object[key] = encode(*value);
}

// A JSON array of `encode(item)` for each item.
template<typename T, typename Encode>
[[nodiscard]] Json encodeList(const QList<T> &items, Encode &&encode)
{
    Json array = Json::array();
    for (const T &item : items)
        array.push_back(encode(item));
    return array;
}

// Readers of one JSON value; DecodingError(typeMismatch) for another JSON type.
[[nodiscard]] QString decodeString(const Json &value);
[[nodiscard]] bool decodeBool(const Json &value);
// An integer literal within the signed 64-bit range.
[[nodiscard]] qint64 decodeInteger(const Json &value);
// Any number.
[[nodiscard]] double decodeDouble(const Json &value);
// A string in the date form above; DecodingError(dataCorrupted) for other text.
[[nodiscard]] QDateTime decodeDate(const Json &value);
// DecodingError(typeMismatch) unless `value` is an object.
void requireObject(const Json &value);

// The elements of an array, each read by `decode`; errors name the element's index.
template<typename Decode>
auto decodeList(const Json &value, Decode &&decode) -> QList<std::invoke_result_t<Decode &, const Json &>>
{
    if (!value.is_array())
        throw DecodingError(DecodingError::Kind::typeMismatch, {},
                            QStringLiteral("expected an array, found %1").arg(QString::fromLatin1(value.type_name())));
    QList<std::invoke_result_t<Decode &, const Json &>> items;
    items.reserve(qsizetype(value.size()));
    qsizetype index = 0;
    for (const Json &element : value) {
        try {
            items.append(decode(element));
        } catch (const DecodingError &error) {
            throw error.inside(QStringLiteral("[%1]").arg(index));
        }
        ++index;
    }
    return items;
}

// Each member of an object: its value read by `decode`, then `store(key, value)` called in the
// members' order; errors name the key.
template<typename Decode, typename Store>
void decodeMembers(const Json &value, Decode &&decode, Store &&store)
{
    requireObject(value);
    for (const auto &[key, member] : value.items()) {
        const QString name = QString::fromStdString(key);
        try {
            store(name, decode(member));
        } catch (const DecodingError &error) {
            throw error.inside(name);
        }
    }
}

// The member `key` of `object` (checked by requireObject), read by `decode`; errors name the key.
template<typename Decode>
auto field(const Json &object, const char *key, Decode &&decode) -> std::invoke_result_t<Decode &, const Json &>
{
    const auto it = object.find(key);
    if (it == object.end())
        throw DecodingError(DecodingError::Kind::keyNotFound, QString::fromUtf8(key), QStringLiteral("the key is missing"));
    if (it->is_null())
        throw DecodingError(DecodingError::Kind::valueNotFound, QString::fromUtf8(key), QStringLiteral("the value is null"));
    try {
        return decode(*it);
    } catch (const DecodingError &error) {
        throw error.inside(QString::fromUtf8(key));
    }
}

// Like `field`, but a missing key or null gives nothing.
template<typename Decode>
auto optionalField(const Json &object, const char *key, Decode &&decode)
    -> std::optional<std::invoke_result_t<Decode &, const Json &>>
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    return field(object, key, decode);
}
