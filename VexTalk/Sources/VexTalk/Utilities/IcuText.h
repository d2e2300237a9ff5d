// Qt strings to and from ICU's: both hold UTF-16, so the conversions copy the code units as they are.
#pragma once

#include <QString>

#include <unicode/unistr.h>

// A copy of `text`.
inline icu::UnicodeString toIcu(const QString &text)
{
    return icu::UnicodeString(reinterpret_cast<const UChar *>(text.utf16()), int32_t(text.size()));
}

// A read-only view of `text`, which must outlive it: the text is not copied.
inline icu::UnicodeString icuAliasOf(const QString &text)
{
    return icu::UnicodeString(false, reinterpret_cast<const UChar *>(text.utf16()), int32_t(text.size()));
}

inline QString fromIcu(const icu::UnicodeString &text)
{
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}
