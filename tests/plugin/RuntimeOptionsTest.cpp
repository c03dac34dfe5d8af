/*
 * Checks the per-user files kept under Documents/Tessaly: the editor size file, the settings file
 * with its forceInstanceNo option, and the user's copy of the manual. Each test clears the paths
 * it touches with CleanPath, writes crafted text, and checks what TslRuntimeOptions and
 * ManualHelper read back or write. Files from unusable_files must read as missing without hanging.
 * The last test reads manual.html from the embedded resources and matches its fader headings
 * against the processor's parameter ranges, formatted the way the panel shows them.
 */
#include "TessalyResources.h"
#include "UnusableFiles.h"
#include "plugin/PluginProcessor.h"
#include "services/ManualHelper.h"
#include "services/TslRuntimeOptions.h"
#include "ui/PanelPainter.h"

#include <gtest/gtest.h>

namespace
{
/** Removes a per-user file or folder before and after a test, so tests do not see each other's files. */
struct CleanPath
{
    // Deletes on construction too, so files left by an aborted earlier run cannot affect the test.
    explicit CleanPath (juce::File f) : file (std::move (f)) { file.deleteRecursively(); }
    ~CleanPath() { file.deleteRecursively(); }
    juce::File file;
};

juce::Time anOldTime()
{
    // A fixed modification time that no write during the test can produce, so an unchanged time
    // proves a file was not rewritten.
    return juce::Time (2001, 0, 1, 12, 0);
}
} // namespace

TEST (RuntimeOptions, FoldersLiveInTheDocumentsFolder)
{
    const auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    EXPECT_TRUE (documents.isAChildOf (juce::File::getSpecialLocation (juce::File::userHomeDirectory)))
        << "tests must run with a temporary HOME";
    EXPECT_EQ (TslRuntimeOptions::getSettingsFile(), documents.getChildFile ("Tessaly/settings.txt"));
    EXPECT_EQ (TslRuntimeOptions::getEditorSizeFile(), documents.getChildFile ("Tessaly/editorsize.txt"));
    EXPECT_EQ (ManualHelper::getUserManualPage(), documents.getChildFile ("Tessaly/Manual 1.1/Manual.html"));
}

TEST (RuntimeOptions, EditorSizeFile)
{
    struct Row
    {
        const char* text;
        int width, height;
    };
    // Width and height are checked separately. A width outside 160 to 1720 or a height outside 93
    // to 1000 keeps the default passed in, so 2000x800 gives 860x800. Only a lowercase x separates
    // the two, because 900X500 keeps both defaults. Whitespace is trimmed, a leading plus sign is
    // accepted, and a number too long to fit keeps the default.
    const Row rows[] = {
        {"1200x800", 1200, 800},
        {"2000x800", 860, 800},
        {"900X500", 860, 500},
        {"x500", 860, 500},
        {" 300x200 \n", 300, 200},
        {"160x100", 160, 100},
        {"1720x1000", 1720, 1000}, // the largest size the editor can be given
        {"160x93", 160, 93},
        {"159x92", 860, 500},
        {"1721x1001", 860, 500},
        {"abc", 860, 500},
        {"1000x", 1000, 500},
        {"+700xabc", 700, 500},
        {"-900x-400", 860, 500},
        {"99999999999999999999x600", 860, 600},
        {"", 860, 500},
    };
    CleanPath clean (TslRuntimeOptions::getEditorSizeFile());
    for (const auto& row : rows)
    {
        ASSERT_TRUE (clean.file.getParentDirectory().createDirectory());
        ASSERT_TRUE (clean.file.replaceWithText (row.text));
        int width = 860, height = 500;
        // The width and height passed in act as defaults and are overwritten only by values that
        // are accepted.
        TslRuntimeOptions::readEditorSize (width, height);
        EXPECT_EQ (width, row.width) << '"' << row.text << '"';
        EXPECT_EQ (height, row.height) << '"' << row.text << '"';
    }

    // Written by a closing editor, read by the next instance.
    TslRuntimeOptions::writeEditorSize (1032, 600);
    // Written without a line ending, in the same WxH form that the reader accepts.
    EXPECT_EQ (clean.file.loadFileAsString(), "1032x600");
    {
        auto pOwner = std::make_unique<TessalyProAudioProcessor>();
        auto& p = *pOwner;
        // A new processor reads the size file when it is constructed.
        EXPECT_EQ (p.editorWidth, 1032);
        EXPECT_EQ (p.editorHeight, 600);
    }

    // A folder in the file's place keeps the defaults.
    clean.file.deleteFile();
    clean.file.createDirectory();
    int width = 860, height = 500;
    TslRuntimeOptions::readEditorSize (width, height);
    EXPECT_EQ (width, 860);
    EXPECT_EQ (height, 500);
}

TEST (RuntimeOptions, WriteOptionKeepsOtherLinesAndDropsBlanks)
{
    CleanPath clean (TslRuntimeOptions::getProductFolder());
    const auto file = TslRuntimeOptions::getSettingsFile();

    // With no folder present, the write creates it along with a file that holds only this line.
    TslRuntimeOptions::writeOption ("forceInstanceNo", "1"); // creates the folder too
    EXPECT_EQ (file.loadFileAsString(), "forceInstanceNo=1\r\n");

    // Blank and whitespace-only lines are dropped, and every existing forceInstanceNo line is
    // removed, indented or not. The option is then appended once at the end, and all lines end in
    // CR LF.
    file.replaceWithText ("a=1\n\n   \nforceInstanceNo=0\nb=2\n  forceInstanceNo=1\n");
    TslRuntimeOptions::writeOption ("forceInstanceNo", "1");
    EXPECT_EQ (file.loadFileAsString(), "a=1\r\nb=2\r\nforceInstanceNo=1\r\n");

    TslRuntimeOptions::writeOption ("forceInstanceNo", "0");
    EXPECT_EQ (file.loadFileAsString(), "a=1\r\nb=2\r\nforceInstanceNo=0\r\n");
    // A value of 0 reads as off.
    EXPECT_FALSE (TslRuntimeOptions::readForceInstanceNumberOption());

    // A folder in the file's place is neither replaced nor removed.
    file.deleteFile();
    file.createDirectory();
    TslRuntimeOptions::writeOption ("forceInstanceNo", "1");
    TslRuntimeOptions::writeEditorSize (900, 600); // a sibling: still written
    EXPECT_TRUE (file.isDirectory());
    EXPECT_EQ (TslRuntimeOptions::getEditorSizeFile().loadFileAsString(), "900x600");
}

TEST (RuntimeOptions, ForceOptionIsASubstringTest)
{
    CleanPath clean (TslRuntimeOptions::getProductFolder());
    const auto file = TslRuntimeOptions::getSettingsFile();
    EXPECT_FALSE (TslRuntimeOptions::readForceInstanceNumberOption()); // missing file

    // Matching is a case-sensitive search for the exact text forceInstanceNo=1 anywhere in the
    // file. That is why a commented-out line still turns the option on and a spaced one does not.
    const std::pair<const char*, bool> rows[] = {
        {"# forceInstanceNo=1", true}, {"forceInstanceNo=1\n", true},  {"forceInstanceNo=0", false},
        {"forceinstanceno=1", false},  {"forceInstanceNo = 1", false}, {"", false},
    };
    for (const auto& [text, on] : rows)
    {
        file.getParentDirectory().createDirectory();
        file.replaceWithText (text);
        EXPECT_EQ (TslRuntimeOptions::readForceInstanceNumberOption(), on) << '"' << text << '"';
    }

    file.deleteFile();
    file.createDirectory();
    // A folder at the settings path reads as off.
    EXPECT_FALSE (TslRuntimeOptions::readForceInstanceNumberOption());
}

TEST (RuntimeOptions, UnusableOptionFilesReadAsMissing)
{
    CleanPath clean (TslRuntimeOptions::getProductFolder());
    for (const auto& kind : unusable_files::kinds)
    {
        // The product folder is rebuilt for each kind so one kind's leftovers cannot affect the
        // next.
        clean.file.deleteRecursively();
        ASSERT_TRUE (clean.file.createDirectory());
        const auto settings = TslRuntimeOptions::getSettingsFile(), size = TslRuntimeOptions::getEditorSizeFile();
        ASSERT_TRUE (kind.make (settings, "forceInstanceNo=1")) << kind.name;
        ASSERT_TRUE (kind.make (size, "1200x800")) << kind.name;

        // Starts at the opposite of the expected result, so the check below fails if the read
        // never completes.
        bool force = true;
        EXPECT_TRUE (unusable_files::finishesPromptly (
            [&] { force = TslRuntimeOptions::readForceInstanceNumberOption(); }, settings))
            << kind.name;
        EXPECT_FALSE (force) << kind.name;

        int width = 860, height = 500;
        EXPECT_TRUE (
            unusable_files::finishesPromptly ([&] { TslRuntimeOptions::readEditorSize (width, height); }, size))
            << kind.name;
        EXPECT_EQ (width, 860) << kind.name;
        EXPECT_EQ (height, 500) << kind.name;
    }
}

TEST (RuntimeOptions, ToggleUpdatesFlagAndFile)
{
    CleanPath clean (TslRuntimeOptions::getProductFolder());
    // forceInstanceNumberCache returns a reference to state shared by the whole process, so its
    // value is saved here and written back at the end.
    const bool original = TslRuntimeOptions::forceInstanceNumberCache();
    TslRuntimeOptions::setForceInstanceNumber (true);
    EXPECT_TRUE (TslRuntimeOptions::forceInstanceNumberCache());
    EXPECT_TRUE (TslRuntimeOptions::readForceInstanceNumberOption());
    TslRuntimeOptions::setForceInstanceNumber (false);
    EXPECT_FALSE (TslRuntimeOptions::forceInstanceNumberCache());
    // Turning the option off writes forceInstanceNo=0 instead of removing the line.
    EXPECT_EQ (TslRuntimeOptions::getSettingsFile().loadFileAsString(), "forceInstanceNo=0\r\n");
    TslRuntimeOptions::forceInstanceNumberCache() = original;
}

TEST (Manual, InstallerWritesOnceAndRefreshesOnlyChangedFiles)
{
    CleanPath clean (ManualHelper::getUserManualDir());
    const auto page = ManualHelper::getUserManualPage();
    const auto picture = page.getSiblingFile ("plugin-screenshot.png");
    const auto sourcePage = juce::File (TESSALY_SOURCE_DIR).getChildFile ("resources/manual.html");

    // With false, files are copied only when one is missing; with true, files whose contents
    // differ are rewritten. Identical files are left alone in both modes, as the modification
    // times show.
    ManualHelper::ensureUserCopy (false);
    ASSERT_TRUE (page.existsAsFile());
    ASSERT_TRUE (picture.existsAsFile());
    EXPECT_EQ (page.loadFileAsString(), sourcePage.loadFileAsString());
    EXPECT_TRUE (page.loadFileAsString().contains ("plugin-screenshot.png"));
    EXPECT_GT (picture.getSize(), 8);

    page.setLastModificationTime (anOldTime());
    picture.setLastModificationTime (anOldTime());
    ManualHelper::ensureUserCopy (false);
    ManualHelper::ensureUserCopy (true); // identical files are not rewritten either
    EXPECT_EQ (page.getLastModificationTime(), anOldTime());
    EXPECT_EQ (picture.getLastModificationTime(), anOldTime());

    page.replaceWithText ("changed by the user");
    ManualHelper::ensureUserCopy (false); // both files exist: left alone
    EXPECT_EQ (page.loadFileAsString(), "changed by the user");
    ManualHelper::ensureUserCopy (true);
    EXPECT_EQ (page.loadFileAsString(), sourcePage.loadFileAsString());

    picture.deleteFile();
    ManualHelper::ensureUserCopy (false); // one missing: both are checked again
    EXPECT_TRUE (picture.existsAsFile());
}

TEST (Manual, WriteUnlessIdenticalPrefersANonEmptySourceFile)
{
    juce::TemporaryFile preferredFile, destinationFile;
    const auto& preferred = preferredFile.getFile();
    const auto& destination = destinationFile.getFile();
    const char fallback[] = "fallback";

    // Returns true only when it wrote. With the preferred file missing, the fallback bytes are
    // used, and the second call finds identical content and writes nothing.
    EXPECT_TRUE (ManualHelper::writeUnlessIdentical (destination, preferred, fallback, 8)); // preferred missing
    EXPECT_EQ (destination.loadFileAsString(), "fallback");
    EXPECT_FALSE (ManualHelper::writeUnlessIdentical (destination, preferred, fallback, 8));

    // An empty preferred file counts as missing, and the fallback already matches the destination.
    preferred.create(); // empty: still the fallback
    EXPECT_FALSE (ManualHelper::writeUnlessIdentical (destination, preferred, fallback, 8));

    preferred.replaceWithText ("from the bundle");
    EXPECT_TRUE (ManualHelper::writeUnlessIdentical (destination, preferred, fallback, 8));
    EXPECT_EQ (destination.loadFileAsString(), "from the bundle");

    // Nothing to write never empties an existing file.
    EXPECT_FALSE (ManualHelper::writeUnlessIdentical (destination, juce::File(), nullptr, 0));
    EXPECT_EQ (destination.loadFileAsString(), "from the bundle");

    // A folder in the destination's place fails quietly.
    const auto folder = destination.getSiblingFile (destination.getFileName() + "-dir");
    folder.createDirectory();
    // A folder at the destination is neither written nor removed, and the call reports false.
    EXPECT_FALSE (ManualHelper::writeUnlessIdentical (folder, preferred, fallback, 8));
    EXPECT_TRUE (folder.isDirectory());
    folder.deleteRecursively();
}

TEST (Manual, FaderRangesReadAsThePanelShowsThem)
{
    juce::String manual;
    // Resources are looked up by their original file name; if several share it, the last one found
    // wins.
    for (int i = 0; i < TessalyResources::namedResourceListSize; ++i)
        if (juce::String (TessalyResources::originalFilenames[i]) == "manual.html")
        {
            int size = 0;
            const auto* data = TessalyResources::getNamedResource (TessalyResources::namedResourceList[i], size);
            manual = juce::String::fromUTF8 (data, size);
        }
    ASSERT_TRUE (manual.isNotEmpty());

    TessalyProAudioProcessor processor;
    for (const auto& [caption, id] : {std::pair{"STRENGTH", "strength"}, std::pair{"DEREVERB", "dereverb_amount"}})
    {
        const auto range = processor.parameters.getParameterRange (id);
        // Built from the range ends as the panel prints them, so changing a parameter range or
        // faderReadoutText means changing the matching manual heading as well.
        const auto heading = juce::String ("<h3>") + caption + " (" + PanelPainter::faderReadoutText (range.start) +
                             juce::String::fromUTF8 ("\xe2\x80\x93") + PanelPainter::faderReadoutText (range.end) +
                             ")</h3>";
        EXPECT_TRUE (manual.contains (heading)) << heading;
    }
}
