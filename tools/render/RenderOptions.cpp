/*
 * Parses the tessaly-render command line into the RenderOptions fields. Options may come in any
 * order, mixed with positional arguments, and each value-taking option consumes the next argv
 * entry. The first malformed or unknown option ends parsing with an error text. Exactly two
 * positionals, input then output, are required, and every path is resolved against the working
 * directory. Existence is not checked here; usage() supplies the help text printed with any error.
 */
#include "RenderOptions.h"

namespace
{
// Only unsigned decimal digits are allowed, nine at most, so the value always fits an int
// (999999999 < 2^31) and "-1" is refused. Callers add their own range checks.
bool parseInt (const juce::String& text, int& out)
{
    const auto t = text.trim();
    if (t.isEmpty() || !t.containsOnly ("0123456789") || t.length() > 9)
        return false;
    out = t.getIntValue();
    return true;
}
} // namespace

const char* RenderOptions::usage()
{
    return "usage: tessaly-render IN.wav OUT.wav [--program N] [--preset FILE] [--set id=value]... [--block N] "
           "[--quiet] [--live] [--oracle CLEAN.wav NOISE.wav [--oracle-lag N]]\n"
           "  Runs the Tessaly processor offline over IN.wav (mono or stereo) and writes OUT.wav\n"
           "  (32-bit float WAV, same rate, channel count and length, latency compensated).\n"
           "  --program N      choose factory program N first\n"
           "  --preset FILE    then apply a .tslpreset file\n"
           "  --set id=value   then set a parameter's plain value, e.g. strength=100, engine_type=1,\n"
           "                   latency_mode=LOW (choice texts are accepted)\n"
           "  --block N        host block size in samples (1..65536, default 512)\n"
           "  --quiet          no progress bar\n"
           "  --live           as a host plays in real time: blocks at the pace of the clock, the worker\n"
           "                   beside them and nothing waits for it (the default is an offline bounce)\n"
           "  --oracle C N     replace the network by ideal gains from the clean and noise files the input\n"
           "                   was mixed from (same length and rate): the path's ceiling\n"
           "  --oracle-lag N   publish each ideal record N hops later than the network's (default 0)\n";
}

juce::String RenderOptions::parse (int argc, char** argv)
{
    juce::StringArray positional;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (juce::CharPointer_UTF8 (argv[i]));
        // This advances i past the value it takes, so the loop's ++i moves on to the next
        // argument. It returns false, leaving i unchanged, when argv has run out.
        auto needValue = [&] (juce::String& value) -> bool
        {
            if (i + 1 >= argc)
                return false;
            value = juce::String (juce::CharPointer_UTF8 (argv[++i]));
            return true;
        };
        juce::String value;

        if (arg == "--program")
        {
            if (!needValue (value) || !parseInt (value, program))
                return "--program needs a program number (0, 1, ...)";
        }
        else if (arg == "--preset")
        {
            if (!needValue (value) || value.isEmpty())
                return "--preset needs a file";
            // A relative preset path is taken from the working directory at parse time.
            preset = juce::File::getCurrentWorkingDirectory().getChildFile (value);
        }
        else if (arg == "--set")
        {
            if (!needValue (value) || !value.containsChar ('='))
                return "--set needs id=value, e.g. --set strength=100";
            // Only the "=" is checked here. The ID and value are checked against the processor
            // later, in the order given.
            sets.add (value);
        }
        else if (arg == "--block")
        {
            // parseInt already refuses negatives, so the lower bound only rejects 0.
            if (!needValue (value) || !parseInt (value, blockSize) || blockSize < 1 || blockSize > 65536)
                return "--block needs a block size between 1 and 65536";
        }
        else if (arg == "--oracle")
        {
            juce::String noiseFile;
            // Both names must follow, so "--oracle clean.wav" with nothing after it is an error.
            if (!needValue (value) || !needValue (noiseFile))
                return "--oracle needs the clean and the noise file";
            oracleClean = juce::File::getCurrentWorkingDirectory().getChildFile (value);
            oracleNoise = juce::File::getCurrentWorkingDirectory().getChildFile (noiseFile);
        }
        else if (arg == "--oracle-lag")
        {
            // Lags outside 0 .. 50 hops are refused, even though parseInt would accept them.
            if (!needValue (value) || !parseInt (value, oracleLag) || oracleLag < 0 || oracleLag > 50)
                return "--oracle-lag needs a number of hops between 0 and 50";
        }
        else if (arg == "--live")
        {
            live = true;
        }
        else if (arg == "--quiet")
        {
            quiet = true;
        }
        else if (arg.startsWith ("--"))
        {
            return "unknown option " + arg;
        }
        else
        {
            positional.add (arg);
        }
    }

    // A single file name fails this check, and so does a third one.
    if (positional.size() != 2)
        return "expected an input and an output file";

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    input = cwd.getChildFile (positional[0]);
    output = cwd.getChildFile (positional[1]);

    // The two resolved paths are compared so that a render cannot write over its own source.
    if (input == output)
        return "the output must not overwrite the input";

    return {};
}
