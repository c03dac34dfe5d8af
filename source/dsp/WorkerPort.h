#pragma once

#include "raster/FrameResult.h"

/** The signal path's side of the analysis worker. The worker's thread lives in the plug-in shell; the
    path only feeds it the 48 kHz analysis stream and reads back the newest published record.

    All calls come from the audio thread, so an implementation must neither allocate nor block (except
    waitForResult(), which only offline rendering calls). */
class WorkerPort
{
public:
    virtual ~WorkerPort() = default;

    /** Feeds one 48 kHz sample; true when it completed a hop and the worker was woken. */
    virtual bool pushSample (float x) noexcept = 0;

    /** Offline rendering, after a completed hop: returns once the worker has taken it (bounded). */
    virtual void waitForResult() noexcept = 0;

    /** Copies the newest complete record into out; false (out unchanged) if none could be copied. */
    virtual bool readLatest (FrameResult& out) noexcept = 0;

    /** The network's dereverberation conditioning, from the parameter in percent. */
    virtual void setDereverbAmount (float percent) noexcept = 0;
};
