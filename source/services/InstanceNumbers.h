#pragma once

#include <juce_core/juce_core.h>

#include <set>

/** Process-wide registry of the instance numbers currently held by live processors.
    Both are function-local statics created on first use; touch the set only under the lock. */
juce::CriticalSection& tslInstanceRegistryLock();
std::set<int>& tslInstanceRegistry();

/** Claims and returns the lowest number (1, 2, 3, ...) that no live instance holds. */
int tslClaimInstanceNumber();

/** Frees a number; numbers ≤ 0 and numbers not held are ignored. */
void tslReleaseInstanceNumber (int number);

/** Moves an instance from `current` to `wanted` if no live instance holds `wanted`.
    Returns the number the instance holds afterwards: `wanted` on success, else `current`.
    A `wanted` ≤ 0 or equal to `current` changes nothing. */
int tslTakeSavedInstanceNumber (int current, int wanted);
