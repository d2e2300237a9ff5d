// A value bound to a `?` parameter of a statement, and the storage forms of the chat
// database: text as UTF-8, integers as 64-bit, booleans as 0 and 1, date-times as the text
// "yyyy-MM-dd HH:mm:ss.SSS" in UTC (which sorts in time order), absent optionals as NULL.
//
//   db.execute("UPDATE chat_threads SET category = ?, updated_at = ? WHERE id = ?",
//              {category, Clock::now(), id});  // category: std::optional<QString>
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <concepts>
#include <cstddef>
#include <optional>
#include <variant>

// The storage form of `date`: "2025-03-01 14:05:09.123", in UTC, written digit by digit
// (no locale). The form covers the years 1 to 9999; other years are written but never read back.
[[nodiscard]] QString formatStorageDate(const QDateTime &date);
// A date-time in exactly the storage form, as a UTC time; nothing for any other text.
[[nodiscard]] std::optional<QDateTime> parseStorageDate(const QString &text);

class SQLiteValue {
public:
    using Storage = std::variant<std::monostate, qint64, double, QByteArray>;

    SQLiteValue(std::nullptr_t) {}
    SQLiteValue(const QString &text) : m_storage(text.toUtf8()) {}
    SQLiteValue(double number) : m_storage(number) {}
    SQLiteValue(const QDateTime &date) : SQLiteValue(formatStorageDate(date)) {}
    template<std::integral Integer>
    SQLiteValue(Integer number) : m_storage(qint64(number)) {}  // bool as 0 or 1
    template<typename T>
    SQLiteValue(const std::optional<T> &value) : SQLiteValue(nullptr)
    {
        if (value)
            *this = SQLiteValue(*value);
    }
    // A C string would otherwise turn into a boolean.
    SQLiteValue(const char *) = delete;

    // NULL, an integer, a double or UTF-8 text.
    [[nodiscard]] const Storage &storage() const { return m_storage; }

private:
    Storage m_storage;
};
