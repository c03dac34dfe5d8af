#pragma once

#include "dsp/WorkerPort.h"
#include "neural/Df3HopProcessor.h"

#include <juce_core/juce_core.h>

#include <atomic>

/** The inference thread "TSL DF3 Infer" (Linux keeps 15 characters of a thread name): sleeps on its wake event (50 ms
   time-out) and runs every complete hop it finds through Df3HopProcessor.

    Audio thread:  pushSample() per 48 kHz sample (wakes the worker after every hop), waitForWorker()
                   after a wake when rendering offline, readLatest() when a frame completes,
                   setDereverbAmount() per block.
    Preparation:   stop(), reset(), registerBlob() / registerEmbeddedBlob(), start(), in that order.
    Release and destruction stop the thread. */
class Df3InferenceWorker : public juce::Thread, public WorkerPort
{
public:
    Df3InferenceWorker();
    ~Df3InferenceWorker() override;

    //==============================================================================
    // Preparation (message thread)

    /** Asks the thread to exit, wakes it and waits up to 1000 ms. */
    void stop();

    /** Resets the hop state and the hand-off. Only while stopped. */
    void reset() noexcept { core.reset(); }

    /** Registers a weights blob for lazy loading on the first hop; it must outlive the registration. */
    void registerBlob (const void* data, size_t size) noexcept { core.registerBlob (data, size); }

    /** Registers the embedded weights resource, or nothing (fallback to unity gains) when the binary
        has none. */
    void registerEmbeddedBlob() noexcept;

    /** Starts the thread with high priority unless it is running. */
    void start();

    //==============================================================================
    // Audio thread

    /** Pushes one 48 kHz sample; wakes the worker after every 480th. Returns true when it woke it. */
    bool pushSample (float x) noexcept override
    {
        if (!core.handOff.push (x))
            return false;
        wakeEvent.signal();
        return true;
    }

    /** Offline rendering: after a wake, keeps waking the worker until it has taken the hop. */
    void waitForWorker() const noexcept
    {
        if (!core.handOff.waitForWorker ([this] { wakeEvent.signal(); }, offlineWaitLimitMs))
            offlineTimeouts.fetch_add (1, std::memory_order_relaxed);
    }

    /** How long an offline render waits for one hop before it goes on without its result: far beyond
        any hop's cost, so that bounces are reproducible on a loaded machine; only a stalled worker
        reaches it, and each time is counted. */
    static constexpr int offlineWaitLimitMs = 5000;

    /** Hops an offline render went on without (each after offlineWaitLimitMs). Any thread. */
    int offlineWaitTimeouts() const noexcept { return offlineTimeouts.load (std::memory_order_relaxed); }

    /** Copies the newest complete record; false (out unchanged) if no consistent copy could be made. */
    bool readLatest (FrameResult& out) noexcept override { return core.handOff.readLatest (out); }

    /** Conditioning from the "dereverb_amount" parameter in percent (non-finite counts as 0). */
    void setDereverbAmount (float percent) noexcept override { core.handOff.setFilmTarget (percent); }

    void waitForResult() noexcept override { waitForWorker(); }

    //==============================================================================
    /** The hop logic, for diagnostics and tests (touch only while the thread is stopped). */
    Df3HopProcessor& hopProcessor() noexcept { return core; }

    /** The bands that the published bandGain values describe (copy their upperHz into the filters). */
    const ErbBank& bands() const noexcept { return core.analysisBank(); }

    /** Text of the last failed lazy initialisation. */
    const std::string& lastError() const noexcept { return core.lastError(); }

    void run() override;

private:
    Df3HopProcessor core;
    mutable juce::WaitableEvent wakeEvent; // auto-reset
    mutable std::atomic<int> offlineTimeouts{0};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Df3InferenceWorker)
};
