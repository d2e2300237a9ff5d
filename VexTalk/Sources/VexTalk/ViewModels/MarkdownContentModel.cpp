/*
 * Shows a message as a list of text and code rows, rendering it again when content, streaming
 * state or style changes. Changes of content go through requestParse, which parses at once or,
 * while streaming with a frame source, leaves a second change in one frame to frameStarted. parse
 * updates rows in place up to the first change of kind and replaces the rest. m_blocks and
 * m_lineModels run in parallel, one entry per row, so they must change together. Style setters
 * copy the renderer's style, alter it and hand it to setStyle, which does not wait for a frame.
 */
#include "ViewModels/MarkdownContentModel.h"

#include "Platform/DesktopServices.h"

#include <array>

namespace {

// Not owned: nothing here deletes it, so it must outlive its use or be set back to null.
UrlOpener *g_linkOpener = nullptr;

} // namespace

MarkdownContentModel::MarkdownContentModel(QObject *parent) : QAbstractListModel(parent) {}

void MarkdownContentModel::setContent(const QString &content)
{
    if (content == m_content)
        return;
    m_content = content;
    emit contentChanged();
    requestParse();
}

void MarkdownContentModel::setStreaming(bool streaming)
{
    if (streaming == m_streaming)
        return;
    m_streaming = streaming;
    emit isStreamingChanged();
    // The finished answer is shown as it stands at once.
    if (!m_streaming && m_complete)
        parse();
    else
        requestParse();
}

void MarkdownContentModel::setFrameSource(QObject *source)
{
    if (source == m_frameSource)
        return;
    if (m_frameSource)
        disconnect(m_frameSource, nullptr, this, nullptr);
    m_frameSource = source;
    // Connected by name because the source is a plain QObject; it needs an afterAnimating()
    // signal, as QQuickWindow has.
    if (m_frameSource)
        connect(m_frameSource, SIGNAL(afterAnimating()), this, SLOT(frameStarted()));
    emit frameSourceChanged();
    // A parse left waiting for the old source's frame would otherwise be stuck, since that source
    // is now disconnected.
    if (m_pending && m_complete)
        parse();
}

void MarkdownContentModel::componentComplete()
{
    m_complete = true;
    parse();
}

void MarkdownContentModel::requestParse()
{
    // Between classBegin and componentComplete nothing is parsed; componentComplete then does it
    // once with the properties set.
    if (!m_complete)
        return;
    if (!m_streaming || !m_frameSource || !m_parsedThisFrame) {
        parse();
        return;
    }
    // One request covers every further change before the next frame, as parse reads the content
    // current when it runs.
    if (m_pending)
        return;
    m_pending = true;
    // Asks for a frame, since without one frameStarted would not run and the last change would
    // stay unseen.
    QMetaObject::invokeMethod(m_frameSource, "update");
}

void MarkdownContentModel::frameStarted()
{
    m_parsedThisFrame = false;
    if (m_pending)
        parse();
}

void MarkdownContentModel::parse()
{
    m_pending = false;
    m_parsedThisFrame = true;
    QList<RenderedBlock> blocks = m_renderer.render(m_content, m_streaming);
    ++m_parseCount;

    // Rows up to the first change of kind keep their delegates; from there on they are made again.
    qsizetype kept = 0;
    while (kept < std::min(blocks.size(), m_blocks.size()) && blocks[kept].block.kind == m_blocks[kept].block.kind)
        ++kept;
    for (qsizetype row = 0; row < kept; ++row) {
        if (blocks[row] == m_blocks[row])
            continue;
        m_blocks[row] = blocks[row];
        if (m_lineModels[row])
            m_lineModels[row]->update(m_blocks[row].lines);
        // The lines role is left out because the row keeps the same line model object, and the
        // kind cannot differ here.
        emit dataChanged(index(int(row)), index(int(row)), {LanguageRole, CodeRole, CodeTextRole});
    }
    // With shown kinds text, code, text and new kinds text, text, kept is 1: rows 1 and 2 go, then
    // one new row is inserted at 1.
    if (kept < m_blocks.size()) {
        beginRemoveRows({}, int(kept), int(m_blocks.size()) - 1);
        m_blocks.resize(kept);
        for (qsizetype row = kept; row < m_lineModels.size(); ++row)
            delete m_lineModels[row];
        m_lineModels.resize(kept);
        endRemoveRows();
    }
    if (blocks.size() > kept) {
        beginInsertRows({}, int(kept), int(blocks.size()) - 1);
        for (qsizetype row = kept; row < blocks.size(); ++row) {
            MarkdownLineModel *lines = nullptr;
            if (!blocks[row].block.isCode()) {
                lines = new MarkdownLineModel(this);
                lines->update(blocks[row].lines);
            }
            m_lineModels.append(lines);
            // Moved last, as the kind and lines of the block are read above.
            m_blocks.append(std::move(blocks[row]));
        }
        endInsertRows();
    }
    emit parsed();
}

void MarkdownContentModel::setStyle(MarkdownStyle style)
{
    if (style == m_renderer.style())
        return;
    m_renderer.setStyle(style);
    emit styleChanged();
    if (m_complete)
        parse();
}

void MarkdownContentModel::setLinkColor(const QColor &color)
{
    MarkdownStyle style = m_renderer.style();
    style.inlineStyle.link = color;
    setStyle(std::move(style));
}

QVariantList MarkdownContentModel::codeColors() const
{
    const HighlightPalette &palette = m_renderer.style().palette;
    return {palette[size_t(HighlightRole::keyword)], palette[size_t(HighlightRole::string)],
            palette[size_t(HighlightRole::comment)], palette[size_t(HighlightRole::number)],
            palette[size_t(HighlightRole::typeName)]};
}

void MarkdownContentModel::setCodeColors(const QVariantList &colors)
{
    MarkdownStyle style = m_renderer.style();
    constexpr std::array roles{HighlightRole::keyword, HighlightRole::string, HighlightRole::comment,
                               HighlightRole::number, HighlightRole::typeName};
    // A shorter list changes just the leading roles: two colours set keyword and string and leave
    // the other three.
    for (size_t i = 0; i < roles.size() && i < size_t(colors.size()); ++i)
        style.palette[size_t(roles[i])] = colors[qsizetype(i)].value<QColor>();
    setStyle(std::move(style));
}

void MarkdownContentModel::setCodeFamily(const QString &family)
{
    MarkdownStyle style = m_renderer.style();
    style.inlineStyle.codeFamily = family;
    setStyle(std::move(style));
}

void MarkdownContentModel::openLink(const QString &destination) const
{
    if (const std::optional<QUrl> url = openableLink(destination))
        (g_linkOpener ? *g_linkOpener : DesktopUrlOpener::shared()).openUrl(*url);
}

void MarkdownContentModel::setLinkOpener(UrlOpener *opener) { g_linkOpener = opener; }

// The list is flat: a valid parent is a row, and rows have no children.
int MarkdownContentModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_blocks.size()); }

QVariant MarkdownContentModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_blocks.size())
        return {};
    const RenderedBlock &block = m_blocks[index.row()];
    switch (role) {
    case KindRole: return block.block.isCode() ? QStringLiteral("code") : QStringLiteral("text");
    case LanguageRole: return block.block.language.value_or(QString());
    case CodeRole: return block.block.code;
    case CodeTextRole: return block.code.richText;
    case LinesRole: return QVariant::fromValue<QObject *>(m_lineModels[index.row()]);
    default: return {};
    }
}

QHash<int, QByteArray> MarkdownContentModel::roleNames() const
{
    return {{KindRole, "kind"}, {LanguageRole, "language"}, {CodeRole, "code"}, {CodeTextRole, "codeText"},
            {LinesRole, "lines"}};
}
