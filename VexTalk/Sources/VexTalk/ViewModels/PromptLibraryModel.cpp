/*
 * Works on one full list, m_prompts, and one filter, m_filter. Whenever either changes, refresh()
 * filters the list afresh and hands the selection to the card model, which turns it into row
 * changes. Creating, starring and deleting go to the database first and touch m_prompts only once
 * that call has returned, so a thrown exception leaves the list as it was. The free functions hold
 * the filtering, colour, layout and wording rules and depend on nothing but their arguments.
 * Nothing is read until load() is called; a filter set earlier takes effect when the list arrives.
 */
#include "ViewModels/PromptLibraryModel.h"

#include "Services/ChatDatabase.h"
#include "Utilities/TextUtilities.h"
#include "Utilities/VexTalkError.h"
#include "ViewModels/ChatViewModel.h"

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

QList<PromptTemplate> filteredPrompts(const QList<PromptTemplate> &prompts, const PromptFilter &filter)
{
    QList<PromptTemplate> kept;
    for (const PromptTemplate &prompt : prompts) {
        if (filter.showFavoritesOnly && !prompt.isFavorite)
            continue;
        if (filter.selectedCategory && prompt.category != *filter.selectedCategory)
            continue;
        // Dropped only when both texts miss: "bug" keeps a template titled "Review" whose prompt
        // mentions "Bugs". The empty check comes first, so without a search no text is scanned.
        if (!filter.searchText.isEmpty() && !containsIgnoringCase(prompt.title, filter.searchText)
            && !containsIgnoringCase(prompt.prompt, filter.searchText))
            continue;
        kept.append(prompt);
    }
    return kept;
}

QString categoryColor(const QString &category)
{
    // Text that is no known category is treated as general and so ends at gray. There is no
    // default label, so a compiler can warn when a new category has no colour here.
    switch (promptCategory(category).value_or(PromptCategory::general)) {
    case PromptCategory::writing: return u"blue"_s;
    case PromptCategory::analysis: return u"green"_s;
    case PromptCategory::research: return u"orange"_s;
    case PromptCategory::learning: return u"purple"_s;
    case PromptCategory::coding: return u"pink"_s;
    case PromptCategory::general: break;
    }
    return u"gray"_s;
}

GridColumns adaptiveColumns(double width, double minimum, double maximum, double spacing)
{
    // n columns need n * minimum + (n - 1) * spacing, hence the one extra spacing on both sides of
    // the division. With 280 and 16, a width of 900 gives 916 / 296 = 3.09, so 3 columns. The
    // lower bound of one also keeps the next line from dividing by zero.
    const int count = std::max(1, int(std::floor((width + spacing) / (minimum + spacing))));
    // For 900 and 3 columns: (900 - 32) / 3 = 289.3 each. A width of 500 fits one column, whose
    // room of 500 is cut to the maximum of 320; a width of 100 gives one column of 100, below the
    // minimum.
    const double room = (width - (count - 1) * spacing) / count;
    return {.count = count, .width = std::clamp(room, 0.0, maximum)};
}

EmptyStateText emptyStateText(const PromptFilter &filter)
{
    // The favourites switch is tested first, so its message wins even when a search text is set
    // too.
    if (filter.showFavoritesOnly)
        return {u"No favorite prompts yet"_s, u"Star prompts to add them to your favorites"_s};
    if (!filter.searchText.isEmpty())
        return {u"No prompts match \"%1\""_s.arg(filter.searchText), QString()};
    return {u"No prompts in this category"_s, QString()};
}

PromptLibraryModel::PromptLibraryModel(QObject *parent)
    : QObject(parent), m_logger(u"com.morlenco.vextalk.PromptsLibrary"_s)
{
}

PromptLibraryModel::PromptLibraryModel(ChatDatabase &database, QObject *parent) : PromptLibraryModel(parent)
{
    // Kept by address and not owned: the database must outlive this model.
    m_database = &database;
}

ChatViewModel *PromptLibraryModel::viewModel() const
{
    return m_viewModel;
}

void PromptLibraryModel::setViewModel(ChatViewModel *viewModel)
{
    if (m_viewModel == viewModel)
        return;
    // The templates already loaded stay until load() is called again, although database() answers
    // with the new view model's from here on.
    m_viewModel = viewModel;
    emit viewModelChanged();
}

ChatDatabase &PromptLibraryModel::database() const
{
    // Chosen anew on each call. m_viewModel is a QPointer, so once the view model is destroyed it
    // reads as null and the choice falls back to the other two.
    if (m_viewModel)
        return m_viewModel->database();
    return m_database ? *m_database : ChatDatabase::shared();
}

QStringList PromptLibraryModel::categories()
{
    QStringList names;
    for (PromptCategory category : kPromptCategoryAllCases)
        names.append(rawValue(category));
    return names;
}

void PromptLibraryModel::setSearchText(const QString &text)
{
    if (m_filter.searchText == text)
        return;
    m_filter.searchText = text;
    emit searchTextChanged();
    // The empty-state texts follow this signal. It goes out before refresh(), so a directly
    // connected handler sees the new filter but still the earlier cards.
    emit filterChanged();
    refresh();
}

void PromptLibraryModel::selectCategory(const QString &category)
{
    // Empty text becomes an absent category, so choosing "All" while nothing is selected compares
    // equal below and signals nothing.
    const std::optional<QString> selected = category.isEmpty() ? std::nullopt : std::optional(category);
    if (m_filter.selectedCategory == selected)
        return;
    m_filter.selectedCategory = selected;
    emit selectedCategoryChanged();
    emit filterChanged();
    refresh();
}

void PromptLibraryModel::setShowFavoritesOnly(bool shown)
{
    if (m_filter.showFavoritesOnly == shown)
        return;
    m_filter.showFavoritesOnly = shown;
    emit showFavoritesOnlyChanged();
    emit filterChanged();
    refresh();
}

void PromptLibraryModel::setShowingNewPromptSheet(bool shown)
{
    if (m_showingNewPromptSheet == shown)
        return;
    m_showingNewPromptSheet = shown;
    emit showingNewPromptSheetChanged();
}

void PromptLibraryModel::refresh()
{
    // Filtering keeps the order of m_prompts, which between loads is only appended to, edited in
    // place or shortened. That meets the order apply() asks for; a load that reorders the list
    // makes it replace the cards whole.
    m_cards.apply(filteredPrompts(m_prompts, m_filter));
}

void PromptLibraryModel::load()
{
    try {
        // The assignment happens only after the read has succeeded, so a failure keeps the earlier
        // list and its cards.
        m_prompts = database().getAllPrompts();
        m_logger.info(u"Loaded %1 prompts"_s.arg(m_prompts.size()));
    } catch (const std::exception &error) {
        m_logger.error(u"Failed to load prompts: "_s + errorDescription(error));
        return;
    }
    refresh();
}

std::optional<QString> PromptLibraryModel::saveNewPrompt(const QString &title, const QString &prompt,
                                                         const QString &category, const QString &icon)
{
    try {
        // Appends the record the database returns, not the arguments. The filter still applies:
        // with the favourites switch on, a new template that isn't starred is stored and listed
        // but gets no card.
        m_prompts.append(database().createPrompt(title, prompt, category, icon));
    } catch (const std::exception &error) {
        const QString description = errorDescription(error);
        m_logger.error(u"Failed to create prompt: "_s + description);
        return description;
    }
    m_logger.info(u"Created new prompt: "_s + title);
    refresh();
    return std::nullopt;
}

void PromptLibraryModel::toggleFavorite(const QString &id)
{
    bool favorite = false;
    try {
        // The database decides the new state and the list copies it, so the two can't drift apart
        // as they might if the flag were flipped here.
        favorite = database().togglePromptFavorite(id);
    } catch (const std::exception &error) {
        m_logger.error(u"Failed to toggle favorite: "_s + errorDescription(error));
        return;
    }
    const auto entry = std::find_if(m_prompts.begin(), m_prompts.end(),
                                    [&](const PromptTemplate &prompt) { return prompt.id == id; });
    if (entry == m_prompts.end())
        return;
    entry->isFavorite = favorite;
    // With the favourites switch on, unstarring a template takes its card away here.
    refresh();
}

void PromptLibraryModel::deletePrompt(const QString &id)
{
    const auto entry = std::find_if(m_prompts.cbegin(), m_prompts.cend(),
                                    [&](const PromptTemplate &prompt) { return prompt.id == id; });
    // Copied for the log line while the entry still exists. An id that isn't listed gives an empty
    // title, and the database is still asked to delete it.
    const QString title = entry == m_prompts.cend() ? QString() : entry->title;
    try {
        database().deletePrompt(id);
    } catch (const std::exception &error) {
        m_logger.error(u"Failed to delete prompt: "_s + errorDescription(error));
        return;
    }
    m_prompts.removeIf([&](const PromptTemplate &prompt) { return prompt.id == id; });
    m_logger.info(u"Deleted prompt: "_s + title);
    refresh();
}

QVariantMap PromptLibraryModel::promptTemplate(const QString &id) const
{
    // Looks through the full list rather than the cards, so a template hidden by the filter is
    // found too.
    for (const PromptTemplate &prompt : m_prompts) {
        if (prompt.id == id)
            return {{u"id"_s, prompt.id},
                    {u"title"_s, prompt.title},
                    {u"prompt"_s, prompt.prompt},
                    {u"category"_s, prompt.category},
                    {u"icon"_s, prompt.icon},
                    {u"isBuiltin"_s, prompt.isBuiltin},
                    {u"isFavorite"_s, prompt.isFavorite},
                    {u"createdAt"_s, prompt.createdAt},
                    {u"updatedAt"_s, prompt.updatedAt}};
    }
    return {};
}

QVariantMap PromptLibraryModel::gridColumns(double width) const
{
    const GridColumns columns = adaptiveColumns(width, 280, 320, 16);
    return {{u"count"_s, columns.count}, {u"width"_s, columns.width}};
}
