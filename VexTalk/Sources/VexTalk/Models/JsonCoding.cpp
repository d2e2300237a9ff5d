/*
 * Converts between JSON text, Json values and the Qt types that the records use. Text enters
 * through parseJson; the record decoders then hand single members to the decode functions here,
 * which check the JSON type before reading it. Their errors start with an empty location, and
 * field, decodeList and decodeMembers add the key or index as the error passes outwards. For
 * output, the encode functions build values that compactJson turns into bytes.
 */
#include "Models/JsonCoding.h"

#include <QVariantList>
#include <QVariantMap>

#include <limits>

namespace {

struct TooDeep {};

// T and Z are quoted so that Qt copies them as plain letters. Z is therefore written whatever the
// date's zone, so dates must be in UTC before this format is applied.
const QString kJsonDateFormat = QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'");

[[noreturn]] void mismatch(const char *expected, const Json &value)
{
    throw DecodingError(DecodingError::Kind::typeMismatch, {},
                        QStringLiteral("expected %1, found %2")
                            .arg(QString::fromLatin1(expected), QString::fromLatin1(value.type_name())));
}

} // namespace

Json parseJson(const QByteArray &text)
{
    const auto limitDepth = [](int depth, Json::parse_event_t, Json &) {
        // Throwing stops the parse at once. Returning false would only drop the nested value and
        // let the rest parse as if nothing were wrong.
        if (depth > kMaxJsonDepth)
            throw TooDeep{};
        return true;
    };
    Json value;
    try {
        // The last argument turns off the library's exceptions, so a syntax error comes back as a
        // discarded value, tested below.
        value = Json::parse(text.begin(), text.end(), limitDepth, false);
    } catch (const TooDeep &) {
        throw DecodingError(DecodingError::Kind::dataCorrupted, {},
                            QStringLiteral("the JSON text nests deeper than %1 levels").arg(kMaxJsonDepth));
    }
    if (value.is_discarded())
        throw DecodingError(DecodingError::Kind::dataCorrupted, {}, QStringLiteral("the text is not valid JSON"));
    return value;
}

QByteArray compactJson(const Json &value)
{
    // With the replace handler, invalid UTF-8 in a string becomes U+FFFD; the default handler
    // would throw.
    const std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    return QByteArray(text.data(), qsizetype(text.size()));
}

QVariant variantFromJson(const Json &value)
{
    switch (value.type()) {
    case Json::value_t::boolean: return value.get<bool>();
    case Json::value_t::number_integer: return qint64(value.get<std::int64_t>());
    // The parser stores non-negative integers as unsigned, so values above the signed maximum keep
    // their exact value here.
    case Json::value_t::number_unsigned: return quint64(value.get<std::uint64_t>());
    case Json::value_t::number_float: return value.get<double>();
    case Json::value_t::string: return QString::fromStdString(value.get<std::string>());
    case Json::value_t::array: {
        QVariantList list;
        for (const Json &item : value)
            list.append(variantFromJson(item));
        return list;
    }
    case Json::value_t::object: {
        // QVariantMap sorts by key, so the member order of the JSON object is not kept.
        QVariantMap map;
        for (const auto &[key, item] : value.items())
            map.insert(QString::fromStdString(key), variantFromJson(item));
        return map;
    }
    default: return QVariant::fromValue(nullptr);
    }
}

Json encodeString(const QString &text)
{
    return text.toStdString();
}

QString formatJsonDate(const QDateTime &date)
{
    return date.toUTC().toString(kJsonDateFormat);
}

Json encodeDate(const QDateTime &date)
{
    return encodeString(formatJsonDate(date));
}

// Formatting the parsed date again and comparing enforces the exact form: "2025-03-01T14:05:09Z"
// is valid to Qt but formats with ".000Z", so it is refused.
std::optional<QDateTime> parseJsonDate(const QString &text)
{
    const QDateTime date = QDateTime::fromString(text, Qt::ISODateWithMs);
    // Qt also reads other ISO 8601 forms; only the written one is accepted.
    if (!date.isValid() || formatJsonDate(date) != text)
        return std::nullopt;
    return date.toUTC();
}

QString decodeString(const Json &value)
{
    if (!value.is_string())
        mismatch("a string", value);
    return QString::fromStdString(value.get_ref<const std::string &>());
}

bool decodeBool(const Json &value)
{
    if (!value.is_boolean())
        mismatch("a boolean", value);
    return value.get<bool>();
}

qint64 decodeInteger(const Json &value)
{
    // is_number_integer is also true for unsigned values, hence the second test. 5 parsed from
    // text takes the unsigned branch, -5 this one; 9223372036854775808 exceeds the maximum and is
    // refused, as is 3.0, which is a float.
    if (value.is_number_integer() && !value.is_number_unsigned())
        return value.get<std::int64_t>();
    if (value.is_number_unsigned() && value.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<qint64>::max()))
        return qint64(value.get<std::uint64_t>());
    if (value.is_number_unsigned())
        mismatch("a signed 64-bit integer", value);
    mismatch("an integer", value);
}

double decodeDouble(const Json &value)
{
    if (!value.is_number())
        mismatch("a number", value);
    return value.get<double>();
}

QDateTime decodeDate(const Json &value)
{
    const QString text = decodeString(value);
    if (const auto date = parseJsonDate(text))
        return *date;
    throw DecodingError(DecodingError::Kind::dataCorrupted, {},
                        QStringLiteral("\"%1\" is not a date of the form 2025-03-01T14:05:09.123Z").arg(text));
}

void requireObject(const Json &value)
{
    if (!value.is_object())
        mismatch("an object", value);
}
