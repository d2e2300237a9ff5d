// The first-run wizard's page container: the current page (0 to 3), what its navigation bar
// shows, the keys that turn its pages, finishing, and the closing page's keyboard tips. QML type
// `OnboardingNavigation`, made by `OnboardingWindow.qml`; its owner sets `onComplete`. Main
// thread.
//
// Keys, all without modifiers: the left arrow goes back from page 1 on, the right arrow goes on
// up to the last page, Return finishes on the last page. While a text field has the focus none of
// them turns a page: the arrows move its caret, also at its start and end.
#pragma once

#include <QList>
#include <QObject>
#include <QQuickItem>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace OnboardingPages {

inline constexpr int kTotalPages = 4;

enum class Step { back, next, finish };

// Whether `page` shows the Back button.
[[nodiscard]] bool showsBack(int page);
// Whether the right-hand button of `page` is "Get Started" (else "Next").
[[nodiscard]] bool isLastPage(int page);
// What a press of `key` with `modifiers` does on `page`; nothing for any other key.
[[nodiscard]] std::optional<Step> stepForKey(int page, int key, Qt::KeyboardModifiers modifiers);

} // namespace OnboardingPages

// A keyboard tip of the closing page: "Ctrl + N", "New conversation".
struct QuickTipText {
    QString shortcut;
    QString description;
};
// The closing page's tips, in order; each names keys of the chat window.
[[nodiscard]] const QList<QuickTipText> &completionTips();

class OnboardingNavigation : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // Set by the buttons and keys; a preview may start on another page.
    Q_PROPERTY(int currentPage READ currentPage WRITE setCurrentPage NOTIFY currentPageChanged)
    Q_PROPERTY(int totalPages READ totalPages CONSTANT)
    Q_PROPERTY(bool showsBack READ showsBack NOTIFY currentPageChanged)
    Q_PROPERTY(bool isLastPage READ isLastPage NOTIFY currentPageChanged)
    // The tips as maps of "shortcut" and "description".
    Q_PROPERTY(QVariantList quickTips READ quickTips CONSTANT)
public:
    explicit OnboardingNavigation(QObject *parent = nullptr);

    // Runs when the wizard is finished (Get Started, or Return on the last page).
    std::function<void()> onComplete;

    [[nodiscard]] int currentPage() const { return m_currentPage; }
    // Kept within 0 to the last page.
    void setCurrentPage(int page);
    [[nodiscard]] static int totalPages() { return OnboardingPages::kTotalPages; }
    [[nodiscard]] bool showsBack() const { return OnboardingPages::showsBack(m_currentPage); }
    [[nodiscard]] bool isLastPage() const { return OnboardingPages::isLastPage(m_currentPage); }
    [[nodiscard]] static QVariantList quickTips();

    // The buttons: each acts only where its button is shown.
    Q_INVOKABLE void back();
    Q_INVOKABLE void next();
    Q_INVOKABLE void finish();
    // A key press that reached the container, with the item that has the focus; whether it
    // acted.
    Q_INVOKABLE bool pressKey(int key, int modifiers, QQuickItem *focusItem);

signals:
    void currentPageChanged();

private:
    void perform(OnboardingPages::Step step);

    int m_currentPage = 0;
};
