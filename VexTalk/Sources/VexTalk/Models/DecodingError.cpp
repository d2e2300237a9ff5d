/*
 * Composes the text of a decoding error and lengthens its path outward, one level per enclosing
 * value.
 */
#include "Models/DecodingError.h"

namespace {

QString describe(const QString &codingPath, const QString &detail)
{
    if (codingPath.isEmpty())
        return QStringLiteral("Cannot decode the value: %1").arg(detail);
    return QStringLiteral("Cannot decode \"%1\": %2").arg(codingPath, detail);
}

} // namespace

// The base is initialised first, so describe reads both strings before they are moved into the
// members.
DecodingError::DecodingError(Kind kind, QString codingPath, QString detail)
    : VexTalkError(describe(codingPath, detail)), m_kind(kind), m_codingPath(std::move(codingPath)),
      m_detail(std::move(detail))
{
}

DecodingError DecodingError::inside(const QString &component) const
{
    // "status" inside "[0]" gives "[0].status"; that inside "toolCalls" gives
    // "toolCalls[0].status", with no dot before the bracket.
    QString path = component;
    if (!m_codingPath.isEmpty())
        path += m_codingPath.startsWith(u'[') ? m_codingPath : u'.' + m_codingPath;
    return DecodingError(m_kind, path, m_detail);
}
