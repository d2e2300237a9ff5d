/*
 * Turns chunks of bytes into decoded lines, keeping the unfinished rest in m_pending between
 * calls.
 */
#include "Platform/LineReader.h"

#include "Utilities/TextUtilities.h"

namespace {

QString decodeLine(QByteArray line)
{
    if (line.endsWith('\r'))
        line.chop(1);
    return decodeUtf8Lossy(line);
}

} // namespace

QList<QString> LineReader::append(const QByteArray &bytes)
{
    m_pending.append(bytes);
    QList<QString> lines;
    qsizetype start = 0;
    // With "a\nb" pending, this yields "a" and moves start to 2; removing 2 bytes leaves "b" for
    // the next chunk.
    for (qsizetype end = m_pending.indexOf('\n'); end >= 0; end = m_pending.indexOf('\n', start)) {
        lines.append(decodeLine(m_pending.mid(start, end - start)));
        start = end + 1;
    }
    m_pending.remove(0, start);
    return lines;
}

std::optional<QString> LineReader::finish()
{
    if (m_pending.isEmpty())
        return std::nullopt;
    QString last = decodeLine(m_pending);
    m_pending.clear();
    return last;
}
