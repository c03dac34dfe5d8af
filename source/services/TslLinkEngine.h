#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <vector>

/** Moves the same control on every linked instance in the host process.

    Each instance owns one engine. It listens to seven of its instance's parameters; when one of them
    is changed on the message thread and the instance's link mask (bit 0 = A, bit 1 = B, bit 2 = C)
    shares a bit with another instance's mask, the change is applied to that instance's parameter of
    the same ID. Continuous parameters move by the same normalised amount, so each instance keeps its
    own offset; choice parameters take the same choice. A change being applied by another engine is
    never sent on again (no echo, no cascade).
*/
class TslLinkEngine : private juce::AudioProcessorValueTreeState::Listener
{
public:
    /** Registers as listener of the linked parameters of `state` and joins the process-wide registry.
        `groups` is the owning processor's link mask; both must outlive the engine. */
    TslLinkEngine (juce::AudioProcessorValueTreeState& state, std::atomic<int>& groups);

    /** Leaves the registry first, then stops listening. */
    ~TslLinkEngine() override;

    /** While set, this engine's own changes are not sent to peers (set around a state restore). */
    void setSuppressed (bool shouldSuppress) noexcept { suppress.store (shouldSuppress); }
    bool isSuppressed() const noexcept { return suppress.load(); }

    /** Suppresses propagation for the lifetime of the object, also when an exception leaves the scope. */
    struct ScopedSuppress
    {
        explicit ScopedSuppress (TslLinkEngine& e) : engine (e) { engine.setSuppressed (true); }
        ~ScopedSuppress() { engine.setSuppressed (false); }
        TslLinkEngine& engine;
        JUCE_DECLARE_NON_COPYABLE (ScopedSuppress)
    };

    /** The linked parameter IDs; the first four move relatively, the last three absolutely. */
    static constexpr int numLinked = 7;
    static constexpr int numRelative = 4;
    static const std::array<const char*, numLinked>& linkedIds();

    /** Most peers a single change is applied to. */
    static constexpr int maxPeers = 64;

    /** Process-wide registry of live engines and its lock. */
    static juce::CriticalSection& registryLock();
    static std::vector<TslLinkEngine*>& registry();

    /** True on a thread while it is applying a change that came from another engine. */
    static bool& propagating();

private:
    void parameterChanged (const juce::String& parameterID, float newValue) override;

    juce::AudioProcessorValueTreeState* state;
    std::atomic<int>* groups;
    std::array<std::atomic<float>, numLinked> last{};
    std::atomic<bool> suppress{false};

    JUCE_DECLARE_NON_COPYABLE (TslLinkEngine)
};
