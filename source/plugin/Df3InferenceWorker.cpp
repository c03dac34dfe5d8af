/*
 * Runs the inference thread's lifecycle. The constructor sends the hop processor's diagnostics to
 * the plugin log. stop() and start() bracket preparation. run() sleeps on the wake event and
 * services the hop processor each time the event fires or the wait times out.
 */
#include "plugin/Df3InferenceWorker.h"

#include "services/DiagnosticLog.h"

#include <TessalyResources.h>

namespace
{
/** Lazy loading reports its outcome once per preparation, on the worker thread. */
void writeDiagnostic (const char* line)
{
    if (tslLoggingEnabled())
        tslLog (line);
}
} // namespace

Df3InferenceWorker::Df3InferenceWorker() : juce::Thread ("TSL DF3 Infer")
{
    core.setLogSink (writeDiagnostic);
}

Df3InferenceWorker::~Df3InferenceWorker()
{
    stop();
}

void Df3InferenceWorker::stop()
{
    signalThreadShouldExit();
    // Signalling after setting the exit flag makes a sleeping run() return at once rather than
    // wait out its 50 ms time-out, so stopThread rarely has to wait.
    wakeEvent.signal();
    stopThread (1000);
}

void Df3InferenceWorker::registerEmbeddedBlob() noexcept
{
    int size = 0;
    const char* data = TessalyResources::getNamedResource ("tessaly_weights_tsnw", size);
    core.registerBlob (data, data != nullptr && size > 0 ? (size_t) size : 0);
}

void Df3InferenceWorker::start()
{
    if (!isThreadRunning())
        startThread (juce::Thread::Priority::high);
}

void Df3InferenceWorker::run()
{
    while (!threadShouldExit())
    {
        wakeEvent.wait (50);
        if (threadShouldExit())
            break;
        core.service();
    }
}
