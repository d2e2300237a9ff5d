// Test failures show Qt texts as text: gtest finds this printer for QString and, through
// it, for lists and optionals of texts.
#pragma once

#include <QString>

#include <ostream>

inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}
