// Sets ICU's default locale and time zone (what the formatters use) for the life of the
// object, then puts back the previous ones.
//
//   const ScopedIcuDefaults german("de_DE", "Europe/Berlin");
#pragma once

#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <memory>

class ScopedIcuDefaults {
public:
    ScopedIcuDefaults(const char *locale, const char *timeZone)
        : m_locale(icu::Locale::getDefault()), m_timeZone(icu::TimeZone::createDefault())
    {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale(locale), status);
        icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(timeZone)));
    }
    ~ScopedIcuDefaults()
    {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(m_locale, status);
        icu::TimeZone::adoptDefault(m_timeZone.release());
    }
    ScopedIcuDefaults(const ScopedIcuDefaults &) = delete;
    ScopedIcuDefaults &operator=(const ScopedIcuDefaults &) = delete;

private:
    icu::Locale m_locale;
    std::unique_ptr<icu::TimeZone> m_timeZone;
};
