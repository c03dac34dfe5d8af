/*
 * Hands out small instance numbers from one process-wide set guarded by one lock. Claiming takes
 * the lowest free number, and releasing erases it. A saved number replaces the current one only
 * when no live instance holds it.
 */
#include "services/InstanceNumbers.h"

juce::CriticalSection& tslInstanceRegistryLock()
{
    static juce::CriticalSection lock;
    return lock;
}

std::set<int>& tslInstanceRegistry()
{
    static std::set<int> numbers;
    return numbers;
}

int tslClaimInstanceNumber()
{
    const juce::ScopedLock sl (tslInstanceRegistryLock());
    auto& numbers = tslInstanceRegistry();
    int n = 1;
    // The search runs upward from 1: with {1, 2, 4} held it stops at 3, so gaps left by released
    // instances are reused first.
    while (numbers.count (n) != 0)
        ++n;
    numbers.insert (n);
    return n;
}

void tslReleaseInstanceNumber (int number)
{
    if (number <= 0)
        return;
    const juce::ScopedLock sl (tslInstanceRegistryLock());
    tslInstanceRegistry().erase (number);
}

int tslTakeSavedInstanceNumber (int current, int wanted)
{
    if (wanted <= 0 || wanted == current)
        return current;

    {
        const juce::ScopedLock sl (tslInstanceRegistryLock());
        auto& numbers = tslInstanceRegistry();
        if (numbers.count (wanted) != 0)
            return current;
        numbers.insert (wanted);
    }
    // The lock is released before releasing, so no path takes it twice.
    tslReleaseInstanceNumber (current);
    return wanted;
}
