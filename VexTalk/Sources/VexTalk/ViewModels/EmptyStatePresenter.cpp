/*
 * Chooses the greeting from two flags and hands QML a fixed list of file-type groups. Title and
 * subtitle are computed on each read, so the setters store only a flag and announce the change.
 */
#include "ViewModels/EmptyStatePresenter.h"

#include <QVariantMap>

using namespace Qt::StringLiterals;

EmptyStateGreeting emptyStateGreeting(bool folderIndexed, bool agentModeEnabled)
{
    // Tested first, so a missing index wins over agent mode: false with true still gives "Get
    // started".
    if (!folderIndexed)
        return {u"Get started"_s, u"Index this folder to enable semantic search"_s};
    if (agentModeEnabled)
        return {u"Agent Ready"_s, u"Ask questions, run commands, and interact with your files"_s};
    return {u"Ready to search"_s, u"Ask questions about your documents using natural language"_s};
}

const QList<FileTypeGroup> &supportedFileTypeGroups()
{
    // Built on the first call and kept for the rest of the run, so the returned reference stays
    // usable.
    static const QList<FileTypeGroup> groups{
        {u"doc.text.fill"_s, u"blue"_s, {u"PDF"_s, u"DOCX"_s, u"TXT"_s, u"MD"_s}},
        {u"chevron.left.forwardslash.chevron.right"_s, u"green"_s, {u"Swift"_s, u"Python"_s, u"JS"_s, u"TS"_s}},
        {u"photo.fill"_s, u"orange"_s, {u"PNG"_s, u"JPG"_s, u"HEIC"_s}},
    };
    return groups;
}

void EmptyStatePresenter::setFolderIndexed(bool indexed)
{
    if (m_folderIndexed == indexed)
        return;
    m_folderIndexed = indexed;
    // This one signal also refreshes the title, the subtitle and the indexing offer.
    emit greetingChanged();
}

void EmptyStatePresenter::setAgentModeEnabled(bool enabled)
{
    if (m_agentModeEnabled == enabled)
        return;
    m_agentModeEnabled = enabled;
    emit greetingChanged();
}

QVariantList EmptyStatePresenter::fileTypeGroups() const
{
    QVariantList items;
    for (const FileTypeGroup &group : supportedFileTypeGroups())
        items.append(QVariantMap{{u"symbol"_s, group.symbol}, {u"colorName"_s, group.colorName}, {u"labels"_s, group.labels}});
    return items;
}
