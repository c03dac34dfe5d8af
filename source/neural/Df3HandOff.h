#pragma once

#include "raster/FrameResult.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <type_traits>

/** The lock-free hand-off between the audio thread and the inference worker: a single-producer,
    single-consumer ring of 48 kHz samples and a double buffer of published FrameResult records.

    Audio thread: push(), readLatest(), setFilmTarget(), waitForWorker(). Worker: takeHop(),
    beginPublish()/endPublish(), filmTarget(). Preparation: reset(), only while the worker is stopped. */
class Df3HandOff
{
public:
    static constexpr int ringSize = 7680; ///< 16 hops
    static constexpr int hopSize = raster::hopSize;

    Df3HandOff() noexcept;

    //==============================================================================
    // Audio thread

    /** Stores one sample. Returns true after every 480th sample: the caller then wakes the worker. */
    bool push (float x) noexcept
    {
        const int32_t w = ringWrite.load (std::memory_order_relaxed);
        ring[(size_t) w] = x;
        ringWrite.store (w + 1 == ringSize ? 0 : w + 1, std::memory_order_release);
        if (++hopCounter < hopSize)
            return false;
        hopCounter = 0;
        return true;
    }

    /** Samples written and not yet taken by the worker. */
    int unread() const noexcept
    {
        const int32_t w = ringWrite.load (std::memory_order_acquire);
        const int32_t r = ringRead.load (std::memory_order_acquire);
        return (w - r + ringSize) % ringSize;
    }

    /** Samples whose hop has not been published yet: unread ones plus a hop the worker is still
        working on. */
    int unfinished() const noexcept
    {
        const int32_t w = ringWrite.load (std::memory_order_acquire);
        const int32_t d = ringDone.load (std::memory_order_acquire);
        return (w - d + ringSize) % ringSize;
    }

    /** Copies the newest complete record into out. The record's sequence is checked before and after the
        copy, so a reader descheduled while the worker rewrote the record never keeps a torn copy: it
        retries, and after a few failures returns false with out unchanged (keep the previous record). */
    bool readLatest (FrameResult& out) const noexcept
    {
        return readLatestWith (out, [] {});
    }

    /** readLatest() with a hook that runs between the copy and its check (tests use it to interleave the
        writer deterministically). */
    template <typename AfterCopy> bool readLatestWith (FrameResult& out, AfterCopy&& afterCopy) const noexcept
    {
        for (int attempt = 0; attempt < maxReadAttempts; ++attempt)
        {
            const int32_t index = frontIndex.load (std::memory_order_acquire);
            const int32_t before = recordSequence[(size_t) index].load (std::memory_order_acquire);
            if (before < 0)
                continue; // being rewritten right now
            FrameResult copy;
            records[(size_t) index].loadInto (copy);
            afterCopy();
            std::atomic_thread_fence (std::memory_order_acquire);
            if (recordSequence[(size_t) index].load (std::memory_order_relaxed) != before)
                continue;
            copy.sequence = before;
            out = copy;
            return true;
        }
        return false;
    }

    /** Conditioning controls from the dereverb amount in percent: (1, 1 + clamp(d / 100, 0, 1), 0.5, 0.5);
        a non-finite amount counts as 0. */
    void setFilmTarget (float dereverbPercent) noexcept;

    /** Signals the worker and yields until every complete hop has been published or timeoutMs has
        passed. Used in offline rendering after each wake, so that a render sees the record of every hop
        it pushed, whatever the timing of the threads. Returns false when the time ran out. */
    template <typename Signal> bool waitForWorker (Signal&& signal, int timeoutMs = 500) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
        while (unfinished() >= hopSize)
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            signal();
            std::this_thread::yield();
        }
        return true;
    }

    //==============================================================================
    // Worker

    /** Copies the next hop into x and frees its slots; false when less than a hop is unread. */
    bool takeHop (float* x) noexcept;

    /** The four conditioning targets (independent floats; a mix of old and new values is harmless). */
    void filmTarget (float* out) const noexcept;

    /** The record to fill for the next publication: the worker's own copy of the last one published
        (fields left alone keep their values). */
    FrameResult& beginPublish() noexcept { return next; }

    /** Numbers the record after the last one published, copies it into the back slot and makes that
        the front. */
    void endPublish() noexcept;

    //==============================================================================
    // Preparation

    /** Ring zeroed, indices and hop counter 0, both records initial, front 0. Worker stopped. */
    void reset() noexcept;

private:
    static constexpr int maxReadAttempts = 4;

    std::array<float, ringSize> ring{};
    std::atomic<int32_t> ringWrite{0};
    std::atomic<int32_t> ringRead{0};
    std::atomic<int32_t> ringDone{0}; // ringRead as of the last published record
    int hopCounter = 0;               // audio thread only
    std::array<std::atomic<float>, 4> film;

    /** A FrameResult held as 32-bit words that are read and written atomically (relaxed). A reader may
        copy a slot while the worker rewrites it; the sequence check then discards the copy, and with
        atomic words that overlap is well defined instead of a data race. */
    struct SharedRecord
    {
        static constexpr size_t numWords = sizeof (FrameResult) / 4;
        std::array<std::atomic<uint32_t>, numWords> words;

        void store (const FrameResult& r) noexcept;
        void loadInto (FrameResult& r) const noexcept
        {
            auto* bytes = reinterpret_cast<unsigned char*> (&r);
            for (size_t i = 0; i < numWords; ++i)
            {
                const uint32_t w = words[i].load (std::memory_order_relaxed);
                std::memcpy (bytes + 4 * i, &w, 4);
            }
        }
    };
    static_assert (std::is_trivially_copyable_v<FrameResult> && sizeof (FrameResult) % 4 == 0);
    static_assert (std::atomic<uint32_t>::is_always_lock_free);

    FrameResult next; // worker only
    std::array<SharedRecord, 2> records;
    std::array<std::atomic<int32_t>, 2> recordSequence; // -1 while the record is being rewritten
    std::atomic<int32_t> frontIndex{0};
};
