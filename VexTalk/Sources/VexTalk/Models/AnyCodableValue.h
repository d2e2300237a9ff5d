// One argument value of a tool call: a plain value of exactly one of seven kinds, written
// to JSON as the bare value. Decoding keeps the JSON kind (true is a boolean, 3 an integer,
// 1.0 and 9223372036854775808 doubles), so encoding writes back what was read.
//
//   const AnyCodableValue path = decodeAnyCodableValue(arguments.at("path"));
//   if (const QString *text = std::get_if<QString>(&path.value)) open(*text);
#pragma once

#include "Models/JsonCoding.h"

#include <QString>

#include <cstddef>
#include <map>
#include <variant>
#include <vector>

struct PlainValue;
using PlainList = std::vector<PlainValue>;
using PlainMap = std::map<QString, PlainValue>;

struct PlainValue : std::variant<std::nullptr_t, bool, qint64, double, QString, PlainList, PlainMap> {
    using variant::variant;
    bool operator==(const PlainValue &) const = default;
};

struct AnyCodableValue {
    PlainValue value;
    bool operator==(const AnyCodableValue &) const = default;
};

[[nodiscard]] Json encodeAnyCodableValue(const AnyCodableValue &value);
// The value as a person reads it: text unchanged, every other kind as compact JSON
// (42, 2.5, true, null, [1,"a"], {"k":1}).
[[nodiscard]] QString plainValueText(const PlainValue &value);
// Never fails for a value that parseJson gives; nesting deeper than kMaxJsonDepth is
// DecodingError(dataCorrupted).
[[nodiscard]] AnyCodableValue decodeAnyCodableValue(const Json &json);
