#include "services/SmallFiles.h"

#if !JUCE_WINDOWS
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tsl_files
{
namespace
{
juce::String tooLarge (juce::int64 maxBytes)
{
    return "larger than " + juce::String (maxBytes) + " bytes";
}
} // namespace

juce::String readSmallFile (const juce::File& file, juce::MemoryBlock& data, juce::int64 maxBytes)
{
    data.reset();
    if (file == juce::File())
        return "no file given";

#if JUCE_WINDOWS
    if (!file.existsAsFile())
        return file.exists() ? "not a regular file" : "no such file";
    if (file.getSize() > maxBytes)
        return tooLarge (maxBytes);
    juce::FileInputStream in (file);
    if (!in.openedOk())
        return "cannot open: " + in.getStatus().getErrorMessage();
    // One byte more than allowed tells a file that grew since its size was taken.
    const auto read = in.readIntoMemoryBlock (data, maxBytes + 1);
    if ((juce::int64) read > maxBytes)
    {
        data.reset();
        return tooLarge (maxBytes);
    }
    return {};
#else
    // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come.
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return errno == ENOENT ? juce::String ("no such file") : "cannot open: " + juce::String (std::strerror (errno));

    const auto fail = [&] (const juce::String& why)
    {
        ::close (fd);
        data.reset();
        return why;
    };

    struct stat info;
    if (::fstat (fd, &info) != 0)
        return fail ("cannot open: " + juce::String (std::strerror (errno)));
    if (!S_ISREG (info.st_mode))
        return fail ("not a regular file");
    if ((juce::int64) info.st_size > maxBytes)
        return fail (tooLarge (maxBytes));

    // Reading up to one byte more than allowed tells a file that grew since fstat.
    char buffer[8192];
    for (;;)
    {
        const auto n = ::read (fd, buffer, sizeof (buffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail ("read error: " + juce::String (std::strerror (errno)));
        if (n == 0)
            break;
        data.append (buffer, (size_t) n);
        if ((juce::int64) data.getSize() > maxBytes)
            return fail (tooLarge (maxBytes));
    }
    ::close (fd);
    return {};
#endif
}

juce::String decodeText (const void* data, size_t size)
{
    // JUCE's decoder reads the byte after a UTF-8 byte-order mark even when the data ends there.
    if (size == 3 && juce::CharPointer_UTF8::isByteOrderMark (data))
        return {};
    return juce::String::createStringFromData (data, (int) size);
}

juce::String readSmallTextFile (const juce::File& file, juce::String& text, juce::int64 maxBytes)
{
    juce::MemoryBlock data;
    const auto problem = readSmallFile (file, data, maxBytes);
    text = problem.isEmpty() ? decodeText (data.getData(), data.getSize()) : juce::String();
    return problem;
}
} // namespace tsl_files
