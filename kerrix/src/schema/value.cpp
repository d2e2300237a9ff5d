/*
 * Holds owned document values and turns parsed JSON into them. Both from_json overloads go through
 * one recursive convert, which narrows integers to i64 where they fit and tries parse_rfc3339 on
 * strings that start with a digit. Objects keep their members sorted by key, and insert, find and
 * equality all depend on that order.
 */
#include "kerrix/schema/value.h"

#include <algorithm>
#include <limits>

namespace kerrix {

using kerrix_common::DateTime;

// Finds the first member whose key is not less than the new one, which is either the same key or
// the place that keeps the order. A repeated key replaces the old value, so inserting b, a, b
// leaves a and b, with b holding its last value.
void OwnedObject::insert(std::string key, OwnedValue value) {
  auto at = std::lower_bound(members_.begin(), members_.end(), key,
                             [](const Member& member, const std::string& k) { return member.first < k; });
  if (at != members_.end() && at->first == key) {
    at->second = std::move(value);
  } else {
    members_.emplace(at, std::move(key), std::move(value));
  }
}

size_t OwnedObject::size() const { return members_.size(); }

const OwnedValue* OwnedObject::find(std::string_view key) const {
  auto at = std::lower_bound(members_.begin(), members_.end(), key,
                             [](const Member& member, std::string_view k) { return member.first < k; });
  // The pointer refers into members_, so a later insert may invalidate it.
  return at != members_.end() && at->first == key ? &at->second : nullptr;
}

bool OwnedObject::operator==(const OwnedObject& other) const {
  // Because members are sorted, two objects with the same content are equal whatever order they
  // were filled in.
  return members_ == other.members_;
}

// A field can occur more than once; this returns its earliest value in stored order.
const OwnedValue* OwnedDocument::first(Field field) const {
  for (const auto& [f, value] : values_) {
    if (f == field) return &value;
  }
  return nullptr;
}

namespace {

// Reads exactly n decimal digits starting at position at, and fails if the text is too short. On
// failure out may hold a partial number, so callers must not use it.
bool digits(std::string_view text, size_t at, size_t n, uint32_t& out) {
  if (at + n > text.size()) return false;
  out = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    out = out * 10 + static_cast<uint32_t>(text[i] - '0');
  }
  return true;
}

// The month must be 1 to 12, since it indexes the table. February has 28 days in 1900 but 29 in
// 2000, which is divisible by 400.
uint32_t days_in_month(uint32_t year, uint32_t month) {
  static constexpr uint32_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// A template because nlohmann::json and nlohmann::ordered_json are different types.
template <typename Json>
OwnedValue convert(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return OwnedValue::null();
    case Json::value_t::boolean: return OwnedValue::boolean(value.template get<bool>());
    case Json::value_t::number_unsigned: {
      auto v = value.template get<uint64_t>();
      // The parser stores non-negative integers as unsigned. Values up to 9223372036854775807
      // become i64, so 5 and -5 get the same type, and only larger ones stay u64.
      if (v <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return OwnedValue::i64(static_cast<int64_t>(v));
      return OwnedValue::u64(v);
    }
    case Json::value_t::number_integer: return OwnedValue::i64(value.template get<int64_t>());
    case Json::value_t::number_float: return OwnedValue::f64(value.template get<double>());
    case Json::value_t::string: {
      const auto& text = value.template get_ref<const std::string&>();
      // A timestamp must start with a digit, so other strings skip the parse. A string that fails
      // to parse stays a string.
      if (!text.empty() && text[0] >= '0' && text[0] <= '9') {
        if (auto date = parse_rfc3339(text)) return OwnedValue::date(*date);
      }
      return OwnedValue::str(text);
    }
    case Json::value_t::array: {
      std::vector<OwnedValue> elements;
      elements.reserve(value.size());
      for (const auto& element : value) elements.push_back(convert(element));
      return OwnedValue::array(std::move(elements));
    }
    case Json::value_t::object: {
      OwnedObject object;
      for (const auto& [key, member] : value.items()) object.insert(key, convert(member));
      return OwnedValue::object(std::move(object));
    }
    default: return OwnedValue::null();
  }
}

}  // namespace

std::optional<DateTime> parse_rfc3339(std::string_view text) {
  uint32_t year = 0;
  kerrix_common::OffsetDateTime t;
  // Twenty characters are the shortest form: 19 for date and time plus a final Z. The size test
  // comes before the first direct index, so positions up to 19 can be read below.
  if (!digits(text, 0, 4, year) || text.size() < 20 || text[4] != '-' || !digits(text, 5, 2, t.month) ||
      text[7] != '-' || !digits(text, 8, 2, t.day) || (text[10] != 'T' && text[10] != 't' && text[10] != ' ') ||
      !digits(text, 11, 2, t.hour) || text[13] != ':' || !digits(text, 14, 2, t.minute) || text[16] != ':' ||
      !digits(text, 17, 2, t.second)) {
    return std::nullopt;
  }
  // The month is tested before days_in_month uses it as an index. A leap second written as 60 is
  // refused.
  if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > days_in_month(year, t.month) || t.hour > 23 ||
      t.minute > 59 || t.second > 59) {
    return std::nullopt;
  }
  size_t at = 19;
  if (text[at] == '.') {
    size_t start = ++at;
    uint32_t scale = 100'000'000;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      // The first digit counts 100,000,000 ns, so .25 adds 200,000,000 and 50,000,000. After nine
      // digits scale is 0, and further digits are read but dropped.
      t.nanosecond += static_cast<uint32_t>(text[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
    if (at == start) return std::nullopt;
  }
  // The fraction may have used up the rest of the text, leaving no offset to read.
  if (at >= text.size()) return std::nullopt;
  // Both branches require the offset to end the text, so trailing characters are refused. The
  // length test also comes before text[at + 3] is read.
  if ((text[at] == 'Z' || text[at] == 'z') && at + 1 == text.size()) {
    t.utc_offset_seconds = 0;
  } else if ((text[at] == '+' || text[at] == '-') && at + 6 == text.size() && text[at + 3] == ':') {
    uint32_t hours = 0;
    uint32_t minutes = 0;
    if (!digits(text, at + 1, 2, hours) || !digits(text, at + 4, 2, minutes) || hours > 23 || minutes > 59) {
      return std::nullopt;
    }
    // An offset of -05:30 gives 19800 and then -19800 seconds.
    int32_t offset = static_cast<int32_t>(hours * 3600 + minutes * 60);
    t.utc_offset_seconds = text[at] == '-' ? -offset : offset;
  } else {
    return std::nullopt;
  }
  t.year = static_cast<int32_t>(year);
  DateTime date = DateTime::from_utc(t);
  // from_utc saturates; an instant at either end of the range is out of range here.
  int64_t nanos = date.into_timestamp_nanos();
  // Nanoseconds in an i64 reach only to the year 2262, so a date in 2300 is refused and convert
  // keeps it as a string.
  if (nanos == std::numeric_limits<int64_t>::max() || nanos == std::numeric_limits<int64_t>::min()) return std::nullopt;
  return date;
}

OwnedValue OwnedValue::from_json(const nlohmann::ordered_json& value) {
  return convert(value);
}
OwnedValue OwnedValue::from_json(const nlohmann::json& value) {
  return convert(value);
}

}  // namespace kerrix
