// tessaly-host: loads the built VST3 or LV2 bundle the way a host does and exercises it from the
// command line (parameters, offline processing, state round trip, latency).

#include "HostCommands.h"

#include <juce_events/juce_events.h>

#include <iostream>

namespace
{
const char* usage = "usage:\n"
                    "  tessaly-host list PLUGIN\n"
                    "  tessaly-host process PLUGIN IN.wav OUT.wav [--set id=value]... [--block N]\n"
                    "  tessaly-host state PLUGIN\n"
                    "  tessaly-host latency PLUGIN [--set id=value]...\n"
                    "PLUGIN is a .vst3 or .lv2 bundle. Values are plain values or choice texts\n"
                    "(--set strength=100 --set latency_mode=1 or latency_mode=LOW).\n";

int badUsage (const juce::String& message)
{
    std::cerr << "tessaly-host: " << message << "\n" << usage;
    return 2;
}
} // namespace

int main (int argc, char** argv)
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::CharPointer_UTF8 (argv[i]));

    if (args.size() < 2)
        return badUsage ("missing command or plug-in");

    const auto command = args[0];
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto bundle = cwd.getChildFile (args[1]);

    juce::StringArray positional, sets;
    int blockSize = 512;
    for (int i = 2; i < args.size(); ++i)
    {
        if (args[i] == "--set" && i + 1 < args.size() && args[i + 1].containsChar ('='))
            sets.add (args[++i]);
        else if (args[i] == "--block" && i + 1 < args.size() && args[i + 1].containsOnly ("0123456789") &&
                 args[i + 1].getIntValue() > 0 && args[i + 1].getIntValue() <= 65536)
            blockSize = args[++i].getIntValue();
        else if (args[i].startsWith ("--"))
            return badUsage ("bad option " + args[i]);
        else
            positional.add (args[i]);
    }

    // Plug-in formats post work to the message thread; this thread is it.
    juce::ScopedJuceInitialiser_GUI juce;

    int result = 2;
    if (command == "list" && positional.isEmpty())
        result = host_commands::list (bundle);
    else if (command == "process" && positional.size() == 2)
        result = host_commands::process (bundle, cwd.getChildFile (positional[0]), cwd.getChildFile (positional[1]),
                                         sets, blockSize);
    else if (command == "state" && positional.isEmpty())
        result = host_commands::state (bundle);
    else if (command == "latency" && positional.isEmpty())
        result = host_commands::latency (bundle, sets);
    else
        return badUsage ("bad command line");

    // Let the plug-in's pending asynchronous messages run before JUCE shuts down.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    return result;
}
