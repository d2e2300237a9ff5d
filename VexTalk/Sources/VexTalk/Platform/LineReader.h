// Splits a byte stream into lines as it arrives: lines end at the byte "\n", one trailing
// "\r" is dropped, a line cut across chunks (even inside a UTF-8 sequence) waits for its
// end, and each line is decoded as UTF-8 with ill-formed bytes replaced by U+FFFD.
//
//   LineReader reader;
//   for (const QString &line : reader.append(chunk)) handle(line);
//   if (auto last = reader.finish()) handle(*last);  // a last line without "\n"
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

class LineReader {
public:
    // The lines completed by `bytes`.
    [[nodiscard]] QList<QString> append(const QByteArray &bytes);
    // The unterminated rest, if any; the reader is empty afterwards.
    [[nodiscard]] std::optional<QString> finish();

private:
    QByteArray m_pending;
};
