/*
 * Converts argument values between the PlainValue variant and JSON in both directions, by
 * recursion through lists and maps. The public functions wrap the two recursive helpers, and
 * plainValueText reuses the encoder for everything but text.
 */
#include "Models/AnyCodableValue.h"

#include <limits>

namespace {

Json encodePlain(const PlainValue &value)
{
    struct Encoder {
        Json operator()(std::nullptr_t) const { return nullptr; }
        Json operator()(bool v) const { return v; }
        Json operator()(qint64 v) const { return std::int64_t(v); }
        Json operator()(double v) const { return v; }
        Json operator()(const QString &v) const { return encodeString(v); }
        Json operator()(const PlainList &v) const
        {
            // Starting from an explicit array makes an empty list come out as [] and not as null;
            // the map below does the same with {}.
            Json array = Json::array();
            for (const PlainValue &element : v)
                array.push_back(encodePlain(element));
            return array;
        }
        Json operator()(const PlainMap &v) const
        {
            Json object = Json::object();
            for (const auto &[key, member] : v)
                object[key.toStdString()] = encodePlain(member);
            return object;
        }
    };
    // The cast hands std::visit the variant that PlainValue derives from.
    return std::visit(Encoder{}, static_cast<const PlainValue::variant &>(value));
}

PlainValue decodePlain(const Json &json, int depth)
{
    // The outermost value has depth 0, so in [[1]] the number has depth 2. The limit keeps deeply
    // nested input from exhausting the stack.
    if (depth > kMaxJsonDepth)
        throw DecodingError(DecodingError::Kind::dataCorrupted, {},
                            QStringLiteral("the value nests deeper than %1 levels").arg(kMaxJsonDepth));
    switch (json.type()) {
    case Json::value_t::boolean: return json.get<bool>();
    case Json::value_t::number_integer: return qint64(json.get<std::int64_t>());
    case Json::value_t::number_unsigned: {
        // Beyond the signed range the integer reading fails and the double reading holds.
        const std::uint64_t number = json.get<std::uint64_t>();
        // 9223372036854775807 still fits and stays an integer; 9223372036854775808 becomes a
        // double, which may round larger numbers.
        if (number <= std::uint64_t(std::numeric_limits<qint64>::max()))
            return qint64(number);
        return double(number);
    }
    case Json::value_t::number_float: return json.get<double>();
    case Json::value_t::string: return decodeString(json);
    case Json::value_t::array: {
        PlainList list;
        list.reserve(json.size());
        for (const Json &element : json)
            list.push_back(decodePlain(element, depth + 1));
        return list;
    }
    case Json::value_t::object: {
        PlainMap map;
        for (const auto &[key, member] : json.items())
            map.insert_or_assign(QString::fromStdString(key), decodePlain(member, depth + 1));
        return map;
    }
    // JSON null ends here, along with any kind that has no case above.
    default: return nullptr;
    }
}

} // namespace

Json encodeAnyCodableValue(const AnyCodableValue &value)
{
    return encodePlain(value.value);
}

QString plainValueText(const PlainValue &value)
{
    // Only a text at the top is returned without quotes; texts inside a list or map keep their
    // JSON quoting.
    if (const QString *text = std::get_if<QString>(&value))
        return *text;
    return QString::fromUtf8(compactJson(encodePlain(value)));
}

AnyCodableValue decodeAnyCodableValue(const Json &json)
{
    return AnyCodableValue{decodePlain(json, 0)};
}
