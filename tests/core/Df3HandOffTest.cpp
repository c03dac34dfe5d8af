/*
 * Exercises the hand-off between the audio side and a worker. Samples pushed into a ring come out
 * as 480-sample hops through takeHop, and the worker publishes result records between beginPublish
 * and endPublish. Readers copy the latest record with a sequence check and retries. Further tests
 * cover the defaults after construction or reset, the film target and the bounded offline wait for
 * a worker.
 */
#include "neural/Df3HandOff.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

namespace
{
/** Publishes a record whose band gains all carry the given value. */
void publishMarked (Df3HandOff& h, float value)
{
    // Every band gain equals vad, so a copy that mixes two publishes is caught by consistent.
    FrameResult& r = h.beginPublish();
    r.bandGain.fill (value);
    r.vad = value;
    h.endPublish();
}

bool consistent (const FrameResult& r)
{
    for (float g : r.bandGain)
        if (g != r.vad)
            return false;
    return true;
}

TEST (Df3HandOff, RingCarriesSamplesInOrderAcrossTheWrapAndWakesEveryHop)
{
    auto h = std::make_unique<Df3HandOff>();
    std::vector<float> hop (480);
    int wakes = 0;
    float next = 0.0f, expected = 0.0f;
    for (int round = 0; round < 40; ++round) // 40 hops: wraps the 16-hop ring twice
    {
        for (int n = 0; n < 480; ++n)
            wakes += h->push (next++) ? 1 : 0;
        EXPECT_EQ (h->unread(), 480);
        ASSERT_TRUE (h->takeHop (hop.data()));
        for (float v : hop)
            ASSERT_EQ (v, expected++);
        EXPECT_FALSE (h->takeHop (hop.data()));
    }
    EXPECT_EQ (wakes, 40);
}

TEST (Df3HandOff, SequenceCountsPublishedRecords)
{
    auto h = std::make_unique<Df3HandOff>();
    FrameResult r;
    // Before any publish a read still succeeds, returning sequence 0 and defaults: unity band
    // gains, vad 0.3, gainFloor 0.5. reset restores the same state.
    ASSERT_TRUE (h->readLatest (r));
    EXPECT_EQ (r.sequence, 0);
    EXPECT_EQ (r.bandGain[5], 1.0f);
    EXPECT_EQ (r.vad, 0.3f);
    EXPECT_EQ (r.gainFloor, 0.5f);
    for (int i = 1; i <= 5; ++i)
    {
        publishMarked (*h, (float) i);
        ASSERT_TRUE (h->readLatest (r));
        EXPECT_EQ (r.sequence, i);
        EXPECT_EQ (r.vad, (float) i);
    }
    h->reset();
    ASSERT_TRUE (h->readLatest (r));
    EXPECT_EQ (r.sequence, 0);
    EXPECT_EQ (r.bandGain[0], 1.0f);
}

TEST (Df3HandOff, ReaderOvertakenDuringItsCopyRetriesInsteadOfKeepingATornRecord)
{
    auto h = std::make_unique<Df3HandOff>();
    publishMarked (*h, 1.0f);
    FrameResult r;
    int calls = 0;
    // The worker publishes twice while the reader copies, so the record being copied is rewritten.
    const bool ok = h->readLatestWith (r,
                                       [&]
                                       {
                                           if (calls++ == 0)
                                           {
                                               publishMarked (*h, 2.0f);
                                               publishMarked (*h, 3.0f);
                                           }
                                       });
    ASSERT_TRUE (ok);
    EXPECT_EQ (calls, 2);
    EXPECT_EQ (r.sequence, 3);
    EXPECT_EQ (r.vad, 3.0f);
    EXPECT_TRUE (consistent (r));
}

TEST (Df3HandOff, ReaderKeepsItsPreviousRecordWhileTheFrontIsRewrittenThroughout)
{
    auto h = std::make_unique<Df3HandOff>();
    publishMarked (*h, 1.0f);
    FrameResult previous;
    previous.vad = 42.0f;
    // Every attempt sees the record change under it: no consistent copy exists.
    float value = 10.0f;
    // The hook publishes on every attempt, so no attempt survives. readLatestWith gives up with
    // false and leaves previous as it was.
    const bool ok = h->readLatestWith (previous,
                                       [&]
                                       {
                                           publishMarked (*h, value++);
                                           publishMarked (*h, value++);
                                       });
    EXPECT_FALSE (ok);
    EXPECT_EQ (previous.vad, 42.0f);
}

TEST (Df3HandOff, ConcurrentReaderNeverSeesATornRecord)
{
    auto h = std::make_unique<Df3HandOff>();
    publishMarked (*h, 0.0f); // every record the reader can see is marked
    std::atomic<bool> done{false};
    std::thread writer (
        [&]
        {
            for (int i = 1; !done; ++i)
                publishMarked (*h, (float) (i % 1000000));
        });
    int lastSequence = 0, reads = 0;
    for (int attempt = 0; attempt < 50000; ++attempt)
    {
        FrameResult r;
        // A read may fail under contention and is skipped. Every successful read must be
        // consistent, and its sequence must never go backwards.
        if (!h->readLatest (r))
            continue;
        EXPECT_TRUE (consistent (r)) << "sequence " << r.sequence;
        EXPECT_GE (r.sequence, lastSequence);
        lastSequence = r.sequence;
        ++reads;
    }
    done = true;
    writer.join();
    EXPECT_GT (reads, 0);
}

TEST (Df3HandOff, FilmTargetFollowsTheDereverbAmount)
{
    auto h = std::make_unique<Df3HandOff>();
    float film[4];
    h->filmTarget (film);
    EXPECT_EQ (film[1], 1.0f);
    const std::pair<float, float> cases[] = {
        {50.0f, 1.5f}, {150.0f, 2.0f}, {-5.0f, 1.0f}, {NAN, 1.0f}, {INFINITY, 1.0f}};
    for (const auto& [percent, expected] : cases)
    {
        h->setFilmTarget (percent);
        h->filmTarget (film);
        EXPECT_EQ (film[0], 1.0f);
        EXPECT_EQ (film[1], expected) << percent;
        EXPECT_EQ (film[2], 0.5f);
        EXPECT_EQ (film[3], 0.5f);
    }
}

TEST (Df3HandOff, OfflineWaitEndsWhenTheHopIsPublishedOrAfterItsBound)
{
    auto h = std::make_unique<Df3HandOff>();
    for (int n = 0; n < 480; ++n)
        h->push (0.0f);

    // A worker that took the hop but has not published it yet: the wait gives up after its bound.
    std::vector<float> hop (480);
    ASSERT_TRUE (h->takeHop (hop.data()));
    int signals = 0;
    const auto start = std::chrono::steady_clock::now();
    // The hop has been taken but no record published, so the wait keeps signalling and returns
    // only after its 200 ms bound. Publishing afterwards brings unfinished back to 0.
    h->waitForWorker ([&] { ++signals; }, 200);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE (waited, std::chrono::milliseconds (200));
    EXPECT_LT (waited, std::chrono::milliseconds (2000));
    EXPECT_GT (signals, 0);
    h->beginPublish();
    h->endPublish();
    EXPECT_EQ (h->unfinished(), 0);

    // A worker that answers the signal: the wait returns once the next hop's record is out.
    for (int n = 0; n < 480; ++n)
        h->push (0.0f);
    std::atomic<bool> wake{false};
    std::thread worker (
        [&]
        {
            std::vector<float> samples (480);
            while (!wake)
                std::this_thread::yield();
            h->takeHop (samples.data());
            h->beginPublish();
            h->endPublish();
        });
    // This worker answers the first signal. The record read after the wait is the test's second
    // publish, so its sequence is 2.
    h->waitForWorker ([&] { wake = true; }, 10000);
    FrameResult r;
    ASSERT_TRUE (h->readLatest (r));
    EXPECT_EQ (r.sequence, 2);
    worker.join();
}
} // namespace
