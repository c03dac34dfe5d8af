#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace unusable_files
{
/** Files a reader must refuse without reading them through: a FIFO (opening it waits for a writer)
    and a regular file over the size bound whose first line alone would be usable. */
struct Kind
{
    const char* name;
    std::function<bool (const juce::File&, const juce::String& usableLine)> make;
};

inline const Kind kinds[] = {
    {"FIFO",
     [] (const juce::File& f, const juce::String&) { return ::mkfifo (f.getFullPathName().toRawUTF8(), 0600) == 0; }},
    {"oversized", [] (const juce::File& f, const juce::String& line)
     { return f.replaceWithText (line + "\n" + juce::String::repeatedString (" ", 2 * 1024 * 1024)); }},
};

/** Runs read on its own thread and returns whether it finished within a second. A read still waiting
    on a FIFO is then released by opening the FIFO for writing, so a failure never hangs the run. */
inline bool finishesPromptly (const std::function<void()>& read, const juce::File& file)
{
    std::atomic<bool> done{false};
    std::thread reader (
        [&]
        {
            read();
            done = true;
        });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (1);
    while (!done && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    const bool prompt = done;
    while (!done)
    {
        const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close (fd);
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    reader.join();
    return prompt;
}
} // namespace unusable_files
