// The filter sheet's fields over the chat window's `ChatViewModel`: the file types being
// picked, the path and exclusions being typed and the date range with its switch. `load()`
// copies the view model's filters in; nothing reaches the view model until `apply()` (one
// `setSearchFilters` call) or `clear()`, which empties the fields and the filters at once.
// Made by `AdvancedSearchSheet.qml` with every showing, so edits abandoned by closing are gone.
// QML type `FilterEditor`; main thread.
//
//   FilterEditor editor;
//   editor.setViewModel(&viewModel);
//   editor.load();
//   editor.setFileTypeSelected(u"md"_s, true);
//   editor.apply();
#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <optional>

class ChatViewModel;

class FilterEditor : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(ChatViewModel *viewModel READ viewModel WRITE setViewModel NOTIFY viewModelChanged)
    // The types offered as toggles, in their order.
    Q_PROPERTY(QStringList fileTypes READ fileTypes CONSTANT)
    // The picked types in text order, those without a toggle included.
    Q_PROPERTY(QStringList selectedFileTypes READ selectedFileTypeList NOTIFY selectedFileTypesChanged)
    Q_PROPERTY(QString pathPattern READ pathPattern WRITE setPathPattern NOTIFY pathPatternChanged)
    Q_PROPERTY(QString excludePattern READ excludePattern WRITE setExcludePattern NOTIFY excludePatternChanged)
    Q_PROPERTY(bool useDateRange READ useDateRange WRITE setUseDateRange NOTIFY useDateRangeChanged)
    // The day each date field shows ("yyyy-MM-dd", local): the picked one, else today.
    Q_PROPERTY(QString dateFromDay READ dateFromDay NOTIFY datesChanged)
    Q_PROPERTY(QString dateToDay READ dateToDay NOTIFY datesChanged)
    // The same days as the fields read them ("Mar 1, 2025").
    Q_PROPERTY(QString dateFromText READ dateFromText NOTIFY datesChanged)
    Q_PROPERTY(QString dateToText READ dateToText NOTIFY datesChanged)

public:
    explicit FilterEditor(QObject *parent = nullptr);

    [[nodiscard]] ChatViewModel *viewModel() const { return m_viewModel; }
    void setViewModel(ChatViewModel *viewModel);

    [[nodiscard]] QStringList fileTypes() const;
    [[nodiscard]] const QSet<QString> &selectedFileTypes() const { return m_selectedFileTypes; }
    [[nodiscard]] QStringList selectedFileTypeList() const;
    Q_INVOKABLE void setFileTypeSelected(const QString &type, bool selected);
    [[nodiscard]] const QString &pathPattern() const { return m_pathPattern; }
    void setPathPattern(const QString &pattern);
    [[nodiscard]] const QString &excludePattern() const { return m_excludePattern; }
    void setExcludePattern(const QString &text);
    [[nodiscard]] bool useDateRange() const { return m_useDateRange; }
    void setUseDateRange(bool use);
    [[nodiscard]] const std::optional<QDateTime> &dateFrom() const { return m_dateFrom; }
    [[nodiscard]] const std::optional<QDateTime> &dateTo() const { return m_dateTo; }
    [[nodiscard]] QString dateFromDay() const;
    [[nodiscard]] QString dateToDay() const;
    [[nodiscard]] QString dateFromText() const;
    [[nodiscard]] QString dateToText() const;
    // A picked day (month 1 to 12) is stored as its start in the user's time zone.
    Q_INVOKABLE void pickDateFrom(int year, int month, int day);
    Q_INVOKABLE void pickDateTo(int year, int month, int day);

    // The fields from the view model's filters: the exclusions as one line in code-point
    // order, the switch on when either date is present.
    Q_INVOKABLE void load();
    // The fields as new filters: every picked type, the path as typed (none when empty), the
    // exclusions parsed, the dates only while the switch is on.
    Q_INVOKABLE void apply();
    // Empty fields and, at once, empty filters.
    Q_INVOKABLE void clear();

signals:
    void viewModelChanged();
    void selectedFileTypesChanged();
    void pathPatternChanged();
    void excludePatternChanged();
    void useDateRangeChanged();
    void datesChanged();

private:
    void setFields(QSet<QString> types, QString path, QString exclusions, std::optional<QDateTime> from,
                   std::optional<QDateTime> to, bool useDates);

    QPointer<ChatViewModel> m_viewModel;
    QSet<QString> m_selectedFileTypes;
    QString m_pathPattern;
    QString m_excludePattern;
    std::optional<QDateTime> m_dateFrom;
    std::optional<QDateTime> m_dateTo;
    bool m_useDateRange = false;
};
