/*
 * Implements the worker-side and preparation methods of the hand-off. takeHop copies one hop out
 * of the sample ring, in two pieces when it wraps, then frees those slots. endPublish writes the
 * worker's record into the back slot under a sequence lock, flips the front and moves ringDone.
 * Conditioning targets are four relaxed atomics derived from the dereverb percent.
 */
#include "neural/Df3HandOff.h"

#include <algorithm>
#include <cmath>
#include <limits>

Df3HandOff::Df3HandOff() noexcept
{
    // These are the values setFilmTarget produces for 0 %.
    const float start[4] = {1.0f, 1.0f, 0.5f, 0.5f};
    for (size_t i = 0; i < 4; ++i)
        film[i].store (start[i], std::memory_order_relaxed);
    reset();
}

void Df3HandOff::setFilmTarget (float dereverbPercent) noexcept
{
    const float d = std::isfinite (dereverbPercent) ? std::clamp (dereverbPercent / 100.0f, 0.0f, 1.0f) : 0.0f;
    film[0].store (1.0f, std::memory_order_relaxed);
    film[1].store (1.0f + d, std::memory_order_relaxed);
    film[2].store (0.5f, std::memory_order_relaxed);
    film[3].store (0.5f, std::memory_order_relaxed);
}

bool Df3HandOff::takeHop (float* x) noexcept
{
    const int32_t w = ringWrite.load (std::memory_order_acquire);
    const int32_t r = ringRead.load (std::memory_order_relaxed);
    // Unread count with wrap-around: w = 100, r = 7600 gives (100 − 7600 + 7680) % 7680 = 180,
    // less than a hop, so nothing is taken.
    if ((w - r + ringSize) % ringSize < hopSize)
        return false;
    // Example: r = 7440 copies 240 samples up to the ring's end, then 240 from its start.
    const int first = std::min (hopSize, ringSize - r);
    std::copy (ring.begin() + r, ring.begin() + r + first, x);
    std::copy (ring.begin(), ring.begin() + (hopSize - first), x + first);
    ringRead.store ((r + hopSize) % ringSize, std::memory_order_release);
    return true;
}

void Df3HandOff::filmTarget (float* out) const noexcept
{
    for (size_t i = 0; i < 4; ++i)
        out[i] = film[i].load (std::memory_order_relaxed);
}

void Df3HandOff::SharedRecord::store (const FrameResult& r) noexcept
{
    const auto* bytes = reinterpret_cast<const unsigned char*> (&r);
    for (size_t i = 0; i < numWords; ++i)
    {
        uint32_t w;
        std::memcpy (&w, bytes + 4 * i, 4);
        words[i].store (w, std::memory_order_relaxed);
    }
}

void Df3HandOff::endPublish() noexcept
{
    const int32_t back = frontIndex.load (std::memory_order_relaxed) ^ 1;
    // Wrapping to 0 rather than overflowing keeps every sequence non-negative, since −1 marks a
    // slot being rewritten.
    next.sequence = next.sequence == std::numeric_limits<int32_t>::max() ? 0 : next.sequence + 1;

    // Sequence lock: mark, fence, words, then the new sequence with release.
    recordSequence[(size_t) back].store (-1, std::memory_order_relaxed);
    std::atomic_thread_fence (std::memory_order_release);
    records[(size_t) back].store (next);
    recordSequence[(size_t) back].store (next.sequence, std::memory_order_release);
    frontIndex.store (back, std::memory_order_release);
    // unfinished() then excludes this hop, which lets waitForWorker return.
    ringDone.store (ringRead.load (std::memory_order_relaxed), std::memory_order_release);
}

void Df3HandOff::reset() noexcept
{
    ring.fill (0.0f);
    ringWrite.store (0, std::memory_order_relaxed);
    ringRead.store (0, std::memory_order_relaxed);
    ringDone.store (0, std::memory_order_relaxed);
    hopCounter = 0;
    next = FrameResult::initial();
    for (size_t i = 0; i < 2; ++i)
    {
        records[i].store (next);
        recordSequence[i].store (0, std::memory_order_relaxed);
    }
    frontIndex.store (0, std::memory_order_release);
}
