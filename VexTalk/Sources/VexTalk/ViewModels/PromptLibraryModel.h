// The prompt library sheet's state over a chat database: the loaded templates (storage order,
// then those made in the sheet appended), the search text, the category chip, the favourites
// switch and the new-prompt form's flag, and the cards the filters leave (`cards`, worked out
// afresh on every change). Starring, deleting and creating go to the database at once and the
// list follows in place; failures are logged and leave the list as it was. Made by
// `PromptsLibrary.qml`, so its state starts over with every showing; the database is the one of
// the window's view model when one is given, else the shared one. QML type
// `PromptLibraryModel`; main thread.
//
//   PromptLibraryModel library(database);
//   library.load();
//   library.setSearchText(u"bugs"_s);
//   library.toggleFavorite(library.cards()->cards().first().id);
#pragma once

#include "Models/PromptTemplate.h"
#include "Platform/Logger.h"
#include "ViewModels/PromptCardModel.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <optional>

class ChatDatabase;
class ChatViewModel;

struct PromptFilter {
    QString searchText;                     // as typed; empty: no text filter
    std::optional<QString> selectedCategory;  // absent: every category
    bool showFavoritesOnly = false;
};

// The templates the filter leaves, in their order: favourites, then the category by exact
// equality, then the search text contained (ignoring case) in the title or the prompt.
[[nodiscard]] QList<PromptTemplate> filteredPrompts(const QList<PromptTemplate> &prompts, const PromptFilter &filter);
// The Theme colour name of a category's badge: "blue", "green", "orange", "purple", "pink",
// and "gray" for any other text ("General" included).
[[nodiscard]] QString categoryColor(const QString &category);

struct GridColumns {
    int count = 1;
    double width = 0;
};
// As many columns of `minimum` to `maximum` as fit in `width` with `spacing` between them, at
// least one; each as wide as the room allows, at most `maximum`.
[[nodiscard]] GridColumns adaptiveColumns(double width, double minimum, double maximum, double spacing);

struct EmptyStateText {
    QString message;
    QString detail;  // empty when there is none
};
// What the library says when the filter leaves nothing.
[[nodiscard]] EmptyStateText emptyStateText(const PromptFilter &filter);

class PromptLibraryModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(ChatViewModel *viewModel READ viewModel WRITE setViewModel NOTIFY viewModelChanged)
    Q_PROPERTY(PromptCardModel *cards READ cardModel CONSTANT)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    // Empty for "All".
    Q_PROPERTY(QString selectedCategory READ selectedCategoryText WRITE selectCategory NOTIFY selectedCategoryChanged)
    Q_PROPERTY(bool showFavoritesOnly READ showFavoritesOnly WRITE setShowFavoritesOnly NOTIFY showFavoritesOnlyChanged)
    Q_PROPERTY(bool showingNewPromptSheet READ showingNewPromptSheet WRITE setShowingNewPromptSheet
                   NOTIFY showingNewPromptSheetChanged)
    // The category raw values in declaration order (the chips after "All", the form's choices).
    Q_PROPERTY(QStringList categories READ categories CONSTANT)
    Q_PROPERTY(QString emptyMessage READ emptyMessage NOTIFY filterChanged)
    Q_PROPERTY(QString emptyDetail READ emptyDetail NOTIFY filterChanged)

public:
    // Over the shared database, or the view model's once one is set.
    explicit PromptLibraryModel(QObject *parent = nullptr);
    explicit PromptLibraryModel(ChatDatabase &database, QObject *parent = nullptr);

    [[nodiscard]] ChatViewModel *viewModel() const;
    void setViewModel(ChatViewModel *viewModel);
    [[nodiscard]] PromptCardModel *cardModel() { return &m_cards; }
    [[nodiscard]] const QList<PromptTemplate> &prompts() const { return m_prompts; }
    [[nodiscard]] const PromptFilter &filter() const { return m_filter; }
    [[nodiscard]] const QString &searchText() const { return m_filter.searchText; }
    void setSearchText(const QString &text);
    [[nodiscard]] QString selectedCategoryText() const { return m_filter.selectedCategory.value_or(QString()); }
    // A chip: its category, or an empty text for "All".
    Q_INVOKABLE void selectCategory(const QString &category);
    [[nodiscard]] bool showFavoritesOnly() const { return m_filter.showFavoritesOnly; }
    void setShowFavoritesOnly(bool shown);
    [[nodiscard]] bool showingNewPromptSheet() const { return m_showingNewPromptSheet; }
    void setShowingNewPromptSheet(bool shown);
    [[nodiscard]] static QStringList categories();
    [[nodiscard]] QString emptyMessage() const { return emptyStateText(m_filter).message; }
    [[nodiscard]] QString emptyDetail() const { return emptyStateText(m_filter).detail; }

    // Reads every template: replaces the list, or on failure keeps it.
    Q_INVOKABLE void load();
    // Stores a new template and appends it; nothing on success, else the error's description.
    std::optional<QString> saveNewPrompt(const QString &title, const QString &prompt, const QString &category,
                                         const QString &icon);
    Q_INVOKABLE void toggleFavorite(const QString &id);
    Q_INVOKABLE void deletePrompt(const QString &id);
    Q_INVOKABLE void clearSearch() { setSearchText(QString()); }
    // The whole template of a card ({id, title, prompt, category, icon, isBuiltin, isFavorite,
    // createdAt, updatedAt}); empty for an id not listed.
    Q_INVOKABLE QVariantMap promptTemplate(const QString &id) const;
    // {count, width} of the grid's columns for `width`: 280 to 320 wide, 16 apart.
    Q_INVOKABLE QVariantMap gridColumns(double width) const;

signals:
    void viewModelChanged();
    void searchTextChanged();
    void selectedCategoryChanged();
    void showFavoritesOnlyChanged();
    void showingNewPromptSheetChanged();
    void filterChanged();

private:
    [[nodiscard]] ChatDatabase &database() const;
    // The cards of the current list and filter.
    void refresh();

    Logger m_logger;
    ChatDatabase *m_database = nullptr;  // null: the shared one
    QPointer<ChatViewModel> m_viewModel;
    QList<PromptTemplate> m_prompts;
    PromptFilter m_filter;
    bool m_showingNewPromptSheet = false;
    PromptCardModel m_cards;
};
