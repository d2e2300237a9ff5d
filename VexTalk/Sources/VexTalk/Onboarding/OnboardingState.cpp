#include "Onboarding/OnboardingState.h"

#include "Platform/DefaultsStore.h"

bool OnboardingState::hasCompletedOnboarding(const DefaultsStore &defaults)
{
    return defaults.boolValue(QStringLiteral("HasCompletedOnboarding")).value_or(false)
        && defaults.integerValue(QStringLiteral("OnboardingVersion")).value_or(0) > 0;
}

void OnboardingState::markCompleted(DefaultsStore &defaults)
{
    defaults.setBool(QStringLiteral("HasCompletedOnboarding"), true);
    defaults.setInteger(QStringLiteral("OnboardingVersion"), 1);
}
