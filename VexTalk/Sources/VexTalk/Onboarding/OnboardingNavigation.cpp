/*
 * Moves the wizard between its pages and ends it. Buttons and keys both come down to a step that
 * perform() carries out, and both are held to the same page tests, which are free functions of the
 * page number. The page changes in setCurrentPage() alone, which keeps it in range and announces
 * real changes only.
 */
#include "Onboarding/OnboardingNavigation.h"

#include <QQuickItem>
#include <QVariantMap>

#include <algorithm>

namespace OnboardingPages {

bool showsBack(int page) { return page > 0; }

bool isLastPage(int page) { return page == kTotalPages - 1; }

// With four pages, Right gives next on page 2 and nothing on page 3, where Return gives finish;
// Left gives nothing on page 0.
std::optional<Step> stepForKey(int page, int key, Qt::KeyboardModifiers modifiers)
{
    if (modifiers != Qt::NoModifier)
        return std::nullopt;
    if (key == Qt::Key_Left && showsBack(page))
        return Step::back;
    if (key == Qt::Key_Right && !isLastPage(page))
        return Step::next;
    if (key == Qt::Key_Return && isLastPage(page))
        return Step::finish;
    return std::nullopt;
}

} // namespace OnboardingPages

const QList<QuickTipText> &completionTips()
{
    static const QList<QuickTipText> tips{
        {QStringLiteral("Ctrl + N"), QStringLiteral("New conversation")},
        {QStringLiteral("Ctrl + 1/2"), QStringLiteral("Switch between chat and search")},
        {QStringLiteral("Ctrl + ,"), QStringLiteral("Open settings")},
        {QStringLiteral("Ctrl + P"), QStringLiteral("Open the prompt library")},
    };
    return tips;
}

OnboardingNavigation::OnboardingNavigation(QObject *parent) : QObject(parent) {}

void OnboardingNavigation::setCurrentPage(int page)
{
    // Clamped before the comparison, so that a request for page 7 while on page 3 becomes 3 and
    // emits nothing.
    page = std::clamp(page, 0, OnboardingPages::kTotalPages - 1);
    if (m_currentPage == page)
        return;
    m_currentPage = page;
    emit currentPageChanged();
}

QVariantList OnboardingNavigation::quickTips()
{
    QVariantList tips;
    // Plain maps, because QML can read them by key, while QuickTipText has no meta-object that
    // would show it the members.
    for (const QuickTipText &tip : completionTips())
        tips.append(QVariantMap{{QStringLiteral("shortcut"), tip.shortcut}, {QStringLiteral("description"), tip.description}});
    return tips;
}

void OnboardingNavigation::back()
{
    if (showsBack())
        perform(OnboardingPages::Step::back);
}

void OnboardingNavigation::next()
{
    if (!isLastPage())
        perform(OnboardingPages::Step::next);
}

void OnboardingNavigation::finish()
{
    if (isLastPage())
        perform(OnboardingPages::Step::finish);
}

// Text items are recognised by class name, as Qt Quick keeps their C++ classes private; inherits()
// also accepts derived types, such as the TextField of Qt Quick Controls. False tells the caller
// that the key was not used.
bool OnboardingNavigation::pressKey(int key, int modifiers, QQuickItem *focusItem)
{
    // A text field keeps its arrows, even those it does not use at its start or end.
    if (focusItem && (focusItem->inherits("QQuickTextInput") || focusItem->inherits("QQuickTextEdit")))
        return false;
    const std::optional<OnboardingPages::Step> step =
        OnboardingPages::stepForKey(m_currentPage, key, Qt::KeyboardModifiers(modifiers));
    if (!step)
        return false;
    perform(*step);
    return true;
}

void OnboardingNavigation::perform(OnboardingPages::Step step)
{
    switch (step) {
    case OnboardingPages::Step::back:
        setCurrentPage(m_currentPage - 1);
        break;
    case OnboardingPages::Step::next:
        setCurrentPage(m_currentPage + 1);
        break;
    case OnboardingPages::Step::finish:
        // Without a callback, finishing has no effect and the last page stays.
        if (onComplete)
            onComplete();
        break;
    }
}
