/*
 * Feeds the lines of a text block to item views and, when new lines come, changes as few rows as
 * it can. Rows are compared by position, so a text that grows at its end signals its changed last
 * line and the added ones, and the other rows are left alone. The widest prefix is worked out
 * last, from the lines as they then stand.
 */
#include "ViewModels/MarkdownLineModel.h"

namespace {

QString lineKindName(LineClass::Kind kind)
{
    switch (kind) {
    case LineClass::Kind::empty: return QStringLiteral("empty");
    case LineClass::Kind::plain: return QStringLiteral("plain");
    case LineClass::Kind::bullet: return QStringLiteral("bullet");
    case LineClass::Kind::numbered: return QStringLiteral("numbered");
    }
    return {};
}

} // namespace

void MarkdownLineModel::update(const QList<RenderedLine> &lines)
{
    const qsizetype kept = std::min(lines.size(), m_lines.size());
    for (qsizetype row = 0; row < kept; ++row) {
        if (m_lines[row] == lines[row])
            continue;
        m_lines[row] = lines[row];
        emit dataChanged(index(int(row)), index(int(row)));
    }
    if (lines.size() > m_lines.size()) {
        // Both ends are inclusive: going from 3 lines to 5 inserts rows 3 to 4. The begin call
        // must come before the list grows, as views still count the old rows then.
        beginInsertRows({}, int(m_lines.size()), int(lines.size()) - 1);
        m_lines.append(lines.sliced(m_lines.size()));
        endInsertRows();
    } else if (lines.size() < m_lines.size()) {
        beginRemoveRows({}, int(lines.size()), int(m_lines.size()) - 1);
        m_lines.resize(lines.size());
        endRemoveRows();
    }
    QString widest;
    // Length is counted in characters, and of equally long prefixes the first one stays.
    for (const RenderedLine &line : m_lines)
        if (line.prefix.size() > widest.size())
            widest = line.prefix;
    if (widest != m_widestPrefix) {
        m_widestPrefix = widest;
        emit widestPrefixChanged();
    }
}

int MarkdownLineModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_lines.size()); }

QVariant MarkdownLineModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_lines.size())
        return {};
    const RenderedLine &line = m_lines[index.row()];
    switch (role) {
    case KindRole: return lineKindName(line.kind);
    case PrefixRole: return line.prefix;
    case TextRole: return line.richText;
    case PlainTextRole: return line.plainText;
    default: return {};
    }
}

QHash<int, QByteArray> MarkdownLineModel::roleNames() const
{
    return {{KindRole, "kind"}, {PrefixRole, "prefix"}, {TextRole, "richText"}, {PlainTextRole, "plainText"}};
}
