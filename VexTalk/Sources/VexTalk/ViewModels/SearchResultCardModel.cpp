/*
 * Turns one result form into the texts, icon and colours of a card. Setting a form stores it as
 * given and also parses it into a result, from which the getters compute their values on each
 * read. Setters return early on an equal value, so change signals fire only for real changes.
 */
#include "ViewModels/SearchResultCardModel.h"

#include "Utilities/FilePaths.h"
#include "ViewModels/SearchResultRules.h"

#include <QClipboard>
#include <QGuiApplication>

using namespace Qt::Literals::StringLiterals;

// An empty result with score 0 and no line number lets the getters work before a form is set.
SearchResultCardModel::SearchResultCardModel(QObject *parent)
    : QObject(parent), m_result(QString(), std::nullopt, QString(), 0)
{
}

void SearchResultCardModel::setResult(const QVariantMap &form)
{
    if (form == m_form)
        return;
    m_form = form;
    m_result = searchResultFromForm(form);
    emit resultChanged();
    // The snippet depends on both the chunk and the expanded state, so both setters must announce
    // it.
    emit snippetChanged();
}

void SearchResultCardModel::setExpanded(bool expanded)
{
    if (expanded == m_expanded)
        return;
    m_expanded = expanded;
    emit expandedChanged();
    emit snippetChanged();
}

void SearchResultCardModel::setHovered(bool hovered)
{
    if (hovered == m_hovered)
        return;
    m_hovered = hovered;
    emit hoveredChanged();
}

QString SearchResultCardModel::fileIcon() const { return resultFileIcon(m_result.originalFilePath()); }

QString SearchResultCardModel::fileName() const { return lastPathComponent(m_result.originalFilePath()); }

QString SearchResultCardModel::lineText() const
{
    return m_result.lineNumber ? u"Line %1"_s.arg(*m_result.lineNumber) : QString();
}

QString SearchResultCardModel::percentText() const { return roundedPercentText(m_result.score); }

QString SearchResultCardModel::starSymbol() const { return relevanceStar(relevance(m_result.score)); }

QString SearchResultCardModel::scoreColor() const { return relevanceColor(relevance(m_result.score)); }

bool SearchResultCardModel::longChunk() const { return isLongChunk(m_result.chunk); }

// The leading :: reaches the free function; without it the name would find this member.
QString SearchResultCardModel::displayedSnippet() const { return ::displayedSnippet(m_result.chunk, m_expanded); }

QString SearchResultCardModel::shortPath() const { return truncatedPath(m_result.originalFilePath()); }

void SearchResultCardModel::copy() const { QGuiApplication::clipboard()->setText(m_result.chunk); }

void SearchResultCardModel::reveal() const { revealDocument(m_result); }
