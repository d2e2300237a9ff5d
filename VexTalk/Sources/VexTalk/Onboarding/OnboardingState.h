// Whether the first-run wizard has been completed, from the user defaults.
#pragma once

class DefaultsStore;

namespace OnboardingState {
// "HasCompletedOnboarding" is true and "OnboardingVersion" is above 0.
[[nodiscard]] bool hasCompletedOnboarding(const DefaultsStore &defaults);
// Writes both keys (true and 1).
void markCompleted(DefaultsStore &defaults);
} // namespace OnboardingState
