/*
 * Checks the inference worker's thread lifecycle and its offline hand-off to the caller. pushHops
 * feeds samples one at a time and, whenever pushSample reports that the worker must be woken,
 * blocks in waitForWorker, so each hop is processed before the next one is pushed. The tests then
 * read the latest published FrameResult and check its sequence count and its fields, both with
 * weights and without them. They also time a wait made when no thread was ever started. The order
 * of calls used throughout is stop, reset, registerBlob, then start.
 */
#include "plugin/Df3InferenceWorker.h"
#include "BlobWriter.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
/** Pushes hops of quiet noise the way offline block processing does: wake, then wait for the worker. */
void pushHops (Df3InferenceWorker& worker, int hops)
{
    // A fixed seed makes every run push the same noise, so hop results can be compared exactly.
    juce::Random random (5);
    // Each hop is 480 samples here, and the noise stays within ±0.01.
    for (int i = 0; i < hops * 480; ++i)
        if (worker.pushSample ((random.nextFloat() - 0.5f) * 0.02f))
            worker.waitForWorker();
}

TEST (Df3InferenceWorker, RunsEveryHopOffAndOnAcrossPreparations)
{
    // A generated blob is enough to make the engine report itself active (dfActive 1) below.
    const auto blob = tsn::randomWeightBlob (4).bytes();
    auto worker = std::make_unique<Df3InferenceWorker>();
    EXPECT_EQ (worker->getThreadName(), "TSL DF3 Infer");
    EXPECT_LE (worker->getThreadName().length(), 15); // what Linux keeps, so tools show it whole

    for (int preparation = 0; preparation < 2; ++preparation)
    {
        // Each pass stops, resets, registers and restarts. Because sequence must read 5 in both
        // passes, reset has to bring the hop count back to zero on a worker that has already run.
        worker->stop();
        worker->reset();
        worker->registerBlob (blob.data(), blob.size());
        worker->start();
        // A second start on a running worker must leave the single thread in place and keep it
        // running.
        worker->start(); // already running: no second thread
        ASSERT_TRUE (worker->isThreadRunning());

        pushHops (*worker, 5);
        FrameResult r;
        ASSERT_TRUE (worker->readLatest (r));
        EXPECT_EQ (r.sequence, 5) << "every offline hop is published before the caller continues";
        EXPECT_EQ (r.dfActive, 1);
        EXPECT_EQ (r.gainFloor, 0.0f);
    }
    worker->stop();
    EXPECT_FALSE (worker->isThreadRunning());
}

TEST (Df3InferenceWorker, WithoutWeightsPublishesUnityGains)
{
    auto worker = std::make_unique<Df3InferenceWorker>();
    worker->reset();
    // A null blob of size 0 still lets hops run. The worker then publishes the fallback values:
    // dfActive 0, vad 0.3 and a gain of 1 in every band.
    worker->registerBlob (nullptr, 0);
    worker->start();
    pushHops (*worker, 3);
    FrameResult r;
    ASSERT_TRUE (worker->readLatest (r));
    EXPECT_EQ (r.sequence, 3);
    EXPECT_EQ (r.dfActive, 0);
    EXPECT_EQ (r.vad, 0.3f);
    for (float g : r.bandGain)
        EXPECT_EQ (g, 1.0f);
    worker->stop();
}

TEST (Df3InferenceWorker, OfflineWaitIsBoundedWhenTheWorkerIsStopped)
{
    auto worker = std::make_unique<Df3InferenceWorker>();
    worker->reset();
    const auto start = juce::Time::getMillisecondCounterHiRes();
    bool woke = false;
    // 480 zero samples make one hop. The loop keeps pushing after a wake, and woke records whether
    // any push asked for one.
    for (int i = 0; i < 480; ++i)
        woke = worker->pushSample (0.0f) || woke;
    ASSERT_TRUE (woke);
    // No thread was started, so nothing answers and the wait can only end at its limit.
    worker->waitForWorker();
    const auto waited = juce::Time::getMillisecondCounterHiRes() - start;
    // The lower bound allows 1 ms of timer slack. The upper bound allows 2.5 s of scheduling
    // delay.
    EXPECT_GE (waited, Df3InferenceWorker::offlineWaitLimitMs - 1.0);
    EXPECT_LT (waited, Df3InferenceWorker::offlineWaitLimitMs + 2500.0);
    // The single expired wait must be counted exactly once.
    EXPECT_EQ (worker->offlineWaitTimeouts(), 1);
}
} // namespace
