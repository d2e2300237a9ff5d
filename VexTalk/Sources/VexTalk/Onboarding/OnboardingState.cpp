/*
 * Holds the picked option in memory until saveSelections() writes it, while the record of
 * completion is read and written directly in the defaults store by two static functions that need
 * no instance.
 */
#include "Onboarding/OnboardingState.h"

#include "Platform/DefaultsStore.h"

OnboardingState::OnboardingState(DefaultsStore &defaults, QObject *parent) : QObject(parent), m_defaults(defaults) {}

bool OnboardingState::hasCompletedOnboarding(const DefaultsStore &defaults)
{
    // Both keys must agree: true with version 0, or with no version at all, counts as not
    // completed.
    return defaults.boolValue(QStringLiteral("HasCompletedOnboarding")).value_or(false)
        && defaults.integerValue(QStringLiteral("OnboardingVersion")).value_or(0) > 0;
}

void OnboardingState::markCompleted(DefaultsStore &defaults)
{
    defaults.setBool(QStringLiteral("HasCompletedOnboarding"), true);
    defaults.setInteger(QStringLiteral("OnboardingVersion"), 1);
}

void OnboardingState::setSelectedOption(const QString &option)
{
    if (m_selectedOption == option)
        return;
    m_selectedOption = option;
    emit selectedOptionChanged();
}

void OnboardingState::saveSelections()
{
    if (!m_selectedOption.isEmpty())
        m_defaults.setString(QStringLiteral("SelectedOption"), m_selectedOption);
}
