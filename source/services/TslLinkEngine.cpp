/*
 * Links seven parameters across plug-in instances in one process. Each engine keeps the last value
 * of every linked parameter. On a message-thread change it computes the normalised move and
 * collects peers whose link mask shares a bit, under the registry lock. It then applies the move
 * to those peers outside the lock. The thread-local propagating flag is set while applying, so
 * peer listeners running on this thread return early and a change travels one hop only.
 */
#include "services/TslLinkEngine.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float relativeThreshold = 0.0001f; // smaller normalised moves are noise, not gestures
constexpr float targetThreshold = 0.000001f; // a peer this close to its target is left alone

// Linear search over the seven linked IDs. It returns -1 for any parameter the engine does not
// link.
int indexOfLinked (const juce::String& id)
{
    const auto& ids = TslLinkEngine::linkedIds();
    for (int i = 0; i < TslLinkEngine::numLinked; ++i)
        if (id == ids[(size_t) i])
            return i;
    return -1;
}
} // namespace

const std::array<const char*, TslLinkEngine::numLinked>& TslLinkEngine::linkedIds()
{
    static const std::array<const char*, numLinked> ids{"strength",    "balance",    "smooth_mul",  "dereverb_amount",
                                                        "engine_type", "voice_mode", "latency_mode"};
    return ids;
}

juce::CriticalSection& TslLinkEngine::registryLock()
{
    static juce::CriticalSection lock;
    return lock;
}

std::vector<TslLinkEngine*>& TslLinkEngine::registry()
{
    static std::vector<TslLinkEngine*> engines;
    return engines;
}

bool& TslLinkEngine::propagating()
{
    // The flag is thread_local so that a change being applied on one thread does not silence
    // changes made on another.
    thread_local bool flag = false;
    return flag;
}

TslLinkEngine::TslLinkEngine (juce::AudioProcessorValueTreeState& s, std::atomic<int>& g) : state (&s), groups (&g)
{
    for (int i = 0; i < numLinked; ++i)
    {
        const auto* id = linkedIds()[(size_t) i];
        state->addParameterListener (id, this);
        // Seeds last with the real starting value, so the first relative move is measured from
        // that value rather than from zero.
        if (auto* value = state->getRawParameterValue (id))
            last[(size_t) i].store (value->load());
    }

    const juce::ScopedLock sl (registryLock());
    registry().push_back (this);
}

TslLinkEngine::~TslLinkEngine()
{
    {
        const juce::ScopedLock sl (registryLock());
        auto& engines = registry();
        engines.erase (std::remove (engines.begin(), engines.end(), this), engines.end());
    }

    for (const auto* id : linkedIds())
        state->removeParameterListener (id, this);
}

void TslLinkEngine::parameterChanged (const juce::String& parameterID, float newValue)
{
    const int index = indexOfLinked (parameterID);
    if (index < 0)
        return;

    // last is updated before every early return. Changes that are not shared (echoed, suppressed,
    // off-thread or zero-mask) therefore still move the baseline the next delta is measured from.
    const float old = last[(size_t) index].exchange (newValue);

    if (propagating() || suppress.load())
        return;

    const int mask = groups->load();
    if (mask == 0)
        return;

    // Host automation may arrive on the audio thread; only the user's own moves are shared.
    if (!juce::MessageManager::existsAndIsCurrentThread())
        return;

    auto* own = state->getParameter (parameterID);
    if (own == nullptr)
        return;

    // Example: strength moves from 0.40 to 0.45 normalised, so delta is 0.05. A peer at 0.90 goes
    // to 0.95, and one at 0.98 is clamped to 1.0.
    const bool relative = index < numRelative;
    const float newN = own->convertTo0to1 (newValue);
    const float delta = newN - own->convertTo0to1 (old);
    if (relative && std::abs (delta) < relativeThreshold)
        return;

    juce::Array<juce::RangedAudioParameter*> targets;
    {
        // Targets are collected under the lock but set after it is released. Peer listeners
        // therefore never run with the registry lock held.
        const juce::ScopedLock sl (registryLock());
        for (auto* peer : registry())
        {
            if (peer == this || (peer->groups->load() & mask) == 0)
                continue;
            if (auto* p = peer->state->getParameter (parameterID))
                targets.add (p);
            if (targets.size() >= maxPeers)
                break;
        }
    }

    // The flag is restored when the function returns, including early exits from the loop.
    const juce::ScopedValueSetter<bool> applying (propagating(), true);
    for (auto* p : targets)
    {
        const float cur = p->getValue();
        const float target = relative ? juce::jlimit (0.0f, 1.0f, cur + delta) : newN;
        if (std::abs (target - cur) < targetThreshold)
            continue;
        p->beginChangeGesture();
        p->setValueNotifyingHost (target);
        p->endChangeGesture();
    }
}
