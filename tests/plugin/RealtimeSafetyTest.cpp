// Proves that processBlock neither allocates nor takes any lock but the worker's wake event, in every
// mode and across a latency switch, and that the worker's network hop does not allocate either.
//
// The probes interpose malloc and friends (operator new reaches them too) and pthread_mutex_lock for
// the whole test binary; they count only while the calling thread is marked as the audio thread and
// otherwise just forward to the C library. Linux/glibc only, and not under a sanitizer (which brings
// its own allocator).
#include "BlobWriter.h"
#include "SignalPathTestRig.h"
#include "neural/Df3HopProcessor.h"
#include "neural/TsnMath.h"

#include <gtest/gtest.h>

#if defined(__linux__) && defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)

#include <atomic>
#include <cerrno>
#include <dlfcn.h>
#include <mutex>
#include <pthread.h>

namespace rt_probe
{
thread_local bool onAudioThread = false; // constant-initialised: safe to read inside malloc
// Shared by all threads. Only calls made while onAudioThread is set on the calling thread add to
// them, and the tests compare snapshots taken before and after.
std::atomic<long> allocations{0};
std::atomic<long> releases{0};
std::atomic<long> locks{0};

inline void noteAllocation() noexcept
{
    if (onAudioThread)
        allocations.fetch_add (1, std::memory_order_relaxed);
}

// Marks the current thread for the scope's lifetime. The destructor sets the flag to false instead
// of restoring it, so a nested scope would end the marking early.
struct AudioThreadScope
{
    AudioThreadScope() { onAudioThread = true; }
    ~AudioThreadScope() { onAudioThread = false; }
};

using LockFn = int (*) (pthread_mutex_t*);
// Resolved on first use with dlsym(RTLD_NEXT), which finds the next definition after this
// binary's.
LockFn realLock = nullptr;
LockFn realTryLock = nullptr;
} // namespace rt_probe

extern "C"
{
    // The wrappers forward straight to these glibc entry points, so a call never re-enters the
    // wrapper that made it.
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void* __libc_memalign (size_t, size_t);
    void __libc_free (void*);

    void* malloc (size_t n)
    {
        rt_probe::noteAllocation();
        return __libc_malloc (n);
    }
    void* calloc (size_t count, size_t n)
    {
        rt_probe::noteAllocation();
        return __libc_calloc (count, n);
    }
    void* realloc (void* p, size_t n)
    {
        // Every realloc counts as one allocation, whatever its arguments are.
        rt_probe::noteAllocation();
        return __libc_realloc (p, n);
    }
    void* memalign (size_t alignment, size_t n)
    {
        rt_probe::noteAllocation();
        return __libc_memalign (alignment, n);
    }
    void* aligned_alloc (size_t alignment, size_t n)
    {
        rt_probe::noteAllocation();
        return __libc_memalign (alignment, n);
    }
    int posix_memalign (void** out, size_t alignment, size_t n)
    {
        rt_probe::noteAllocation();
        *out = __libc_memalign (alignment, n);
        // posix_memalign reports failure through its return value, so a null result is turned into
        // ENOMEM.
        return *out != nullptr ? 0 : ENOMEM;
    }
    void free (void* p)
    {
        // Freeing null is not counted, so deleting a null pointer on the audio thread is not
        // reported as a release.
        if (p != nullptr && rt_probe::onAudioThread)
            rt_probe::releases.fetch_add (1, std::memory_order_relaxed);
        __libc_free (p);
    }

    int pthread_mutex_lock (pthread_mutex_t* m)
    {
        if (rt_probe::realLock == nullptr)
            rt_probe::realLock = (rt_probe::LockFn) dlsym (RTLD_NEXT, "pthread_mutex_lock");
        // The lock is counted before the real call, so a lock that blocks is still seen.
        if (rt_probe::onAudioThread)
            rt_probe::locks.fetch_add (1, std::memory_order_relaxed);
        return rt_probe::realLock (m);
    }
    int pthread_mutex_trylock (pthread_mutex_t* m)
    {
        if (rt_probe::realTryLock == nullptr)
            rt_probe::realTryLock = (rt_probe::LockFn) dlsym (RTLD_NEXT, "pthread_mutex_trylock");
        if (rt_probe::onAudioThread)
            rt_probe::locks.fetch_add (1, std::memory_order_relaxed);
        return rt_probe::realTryLock (m);
    }
}

namespace
{
struct Counts
{
    long allocations, releases, locks;
};

Counts snapshot()
{
    return {rt_probe::allocations.load(), rt_probe::releases.load(), rt_probe::locks.load()};
}

/** Runs blocks on the calling thread marked as the audio thread and checks the probes: no allocation,
    no release, and exactly one lock (the wake event) per completed 480-sample hop. */
struct Session
{
    Session (double rate, int blockSize, int channels = 2) :
        rig (rate, blockSize, channels, channels), block (blockSize)
    {
        // The number of host samples per 48 kHz sample, cut to an integer: 1 at 48 kHz, 2 at 96
        // kHz and 4 at 192 kHz.
        factor = (int) (rate / 48000.0);
        buffer = signal_test::noise (channels, blockSize, 31);
    }

    void run (int blocks, bool pushes = true)
    {
        for (int b = 0; b < blocks; ++b)
        {
            // The copy is made before the thread is marked, so its allocation is not counted
            // against processBlock.
            auto work = buffer;
            const auto before = snapshot();
            {
                rt_probe::AudioThreadScope audio;
                rig.process (work);
            }
            const auto after = snapshot();
            // The expected wake locks equal the 480-sample hops this block completes. At 48 kHz
            // with 256-sample blocks, the second block moves the total from 256 to 512, which
            // takes the hop count from 0 to 1, so it expects exactly one lock. At 192 kHz one hop
            // needs 1920 host samples.
            const long hopsBefore = hostSamples / factor / 480;
            // A block that feeds no samples completes no hop, so it may take no lock at all.
            if (pushes)
                hostSamples += block;
            const long hops = hostSamples / factor / 480 - hopsBefore;
            ASSERT_EQ (after.allocations - before.allocations, 0) << "block " << b;
            ASSERT_EQ (after.releases - before.releases, 0) << "block " << b;
            ASSERT_EQ (after.locks - before.locks, hops) << "block " << b;
            wakes += hops;
        }
    }

    signal_test::Rig rig;
    juce::AudioBuffer<float> buffer;
    int block = 0, factor = 1;
    long hostSamples = 0, wakes = 0;
};
} // namespace

TEST (RealtimeSafety, ProbesSeeAllocationsAndLocksOnTheMarkedThreadOnly)
{
    const auto before = snapshot();
    {
        rt_probe::AudioThreadScope audio;
        auto* p = new int (3);
        asm volatile("" : : "r"(p) : "memory"); // keeps the compiler from eliding the pair
        delete p;
        std::mutex m;
        m.lock();
        m.unlock();
    }
    auto* unmarked = new int (4);
    asm volatile("" : : "r"(unmarked) : "memory");
    delete unmarked;
    const auto after = snapshot();
    EXPECT_EQ (after.allocations - before.allocations, 1);
    EXPECT_EQ (after.releases - before.releases, 1);
    EXPECT_EQ (after.locks - before.locks, 1);
}

TEST (RealtimeSafety, EveryModeRunsWithoutAllocationOrForeignLocks)
{
    struct Mode
    {
        const char* name;
        double rate;
        int channels, engine, latency;
        bool delta;
    };
    const Mode modes[] = {
        {"low cpu 48k", 48000.0, 2, 0, 0, false},          {"high cpu 48k", 48000.0, 2, 1, 0, false},
        {"high cpu mono 96k", 96000.0, 1, 1, 0, false},    {"low latency 192k", 192000.0, 2, 0, 1, false},
        {"delta low latency 48k", 48000.0, 2, 1, 1, true}, {"high cpu 192k", 192000.0, 2, 1, 0, true},
    };
    for (const auto& mode : modes)
    {
        SCOPED_TRACE (mode.name);
        // Each mode gets a fresh rig. Parameters are set and prepareToPlay runs outside the marked
        // scope, where allocation is allowed.
        Session s (mode.rate, 256, mode.channels);
        s.rig.set ("strength", 70.0f);
        s.rig.set ("dereverb_amount", 30.0f);
        s.rig.set ("engine_type", (float) mode.engine);
        s.rig.set ("latency_mode", (float) mode.latency);
        s.rig.processor->prepareToPlay (mode.rate, 256);
        s.rig.processor->deltaMode = mode.delta;
        // At 48 kHz this is 93 blocks, or 23808 samples and 49 hops. The check after it makes sure
        // some hop was expected, since with no hops the lock check would pass without testing
        // anything.
        s.run ((int) (mode.rate / 256 / 2)); // half a second
        EXPECT_GT (s.wakes, 0);
    }
}

TEST (RealtimeSafety, WorkerNetworkHopsRunWithoutAllocationWithEitherKernelSet)
{
    const auto blob = tsn::randomWeightBlob (2).bytes();
    for (const bool wide : {true, false})
    {
        SCOPED_TRACE (wide ? "widest kernels" : "baseline kernels");
        // Runs once with each kernel set, and selectKernels(true) after the loop leaves the widest
        // set selected for the tests that follow.
        tsn::selectKernels (wide);
        auto proc = std::make_unique<Df3HopProcessor>();
        proc->registerBlob (blob.data(), blob.size());
        juce::Random random (11);
        const auto pushHop = [&]
        {
            for (int n = 0; n < 480; ++n)
                proc->handOff.push ((random.nextFloat() - 0.5f) * 0.05f);
        };
        pushHop();
        proc->service(); // loads the weights: allowed to allocate
        ASSERT_TRUE (proc->isEngineReady()) << proc->lastError();
        const int hopsBefore = proc->networkHopCount();
        const auto before = snapshot();
        // Only service is marked; each hop's samples are pushed before the scope begins.
        for (int hop = 0; hop < 6; ++hop)
        {
            pushHop();
            rt_probe::AudioThreadScope marked;
            proc->service();
        }
        const auto after = snapshot();
        EXPECT_GE (proc->networkHopCount() - hopsBefore, 5) << "the network must have run";
        EXPECT_EQ (after.allocations - before.allocations, 0);
        // This test checks allocations and releases only, not locks.
        EXPECT_EQ (after.releases - before.releases, 0);
    }
    tsn::selectKernels (true);
}

TEST (RealtimeSafety, LatencySwitchesAndBypassRunWithoutAllocationOrForeignLocks)
{
    // One session goes through a switch to low latency, a switch back with the other engine, and
    // then bypass, and every block is checked.
    Session s (48000.0, 128);
    s.rig.set ("strength", 60.0f);
    s.run (20);
    s.rig.set ("latency_mode", 1.0f);
    s.run (40);
    // After 40 blocks of 128 samples, 5120 samples in all, the switch to low latency must have
    // taken effect.
    ASSERT_TRUE (s.rig.processor->signalPath().lowLatencyActive());
    s.rig.set ("engine_type", 1.0f);
    s.rig.set ("latency_mode", 0.0f);
    s.run (40);
    ASSERT_FALSE (s.rig.processor->signalPath().lowLatencyActive());
    s.rig.processor->bypassed = true;
    // Bypassed blocks run without advancing hostSamples, so any wake lock during them fails the
    // check.
    s.run (5, false);
}

#endif
