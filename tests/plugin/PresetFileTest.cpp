/*
 * Checks the preset text format and the preset-file services against a real processor. A
 * parameterised table drives parsePresetText through odd keys, numbers and line endings, and each
 * row names its own test case. The PresetFiles fixture then exercises savePreset, loadPreset,
 * listUserPresets and PresetMenu::saveChosenFile inside a presets folder that SetUp empties and
 * recreates and TearDown deletes. Failed loads compare saveState before and after to show that a
 * refused file changes nothing. The save-failure test lowers the process file-size limit and
 * ignores SIGXFSZ, and it restores both before it ends.
 */
#include "ShellTestHelpers.h"
#include "UnusableFiles.h"
#include "plugin/PluginProcessor.h"
#include "services/PresetFiles.h"
#include "ui/PresetMenu.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

using namespace shell_test;
using tsl_presets::PresetValues;

namespace
{
// One parser case: the preset text, whether parsePresetText should report a known key, and the six
// values it should leave behind.
struct ReaderRow
{
    const char* name;
    const char* text;
    bool found;
    PresetValues expected;
};

// Takes the fields in the order engine, latency, strength, smooth, dereverb, balance, and every
// table row depends on that order.
PresetValues values (int engine, int latency, float strength, float smooth, float dereverb, float balance)
{
    PresetValues v;
    v.engine = engine;
    v.latency = latency;
    v.strength = strength;
    v.smooth = smooth;
    v.dereverb = dereverb;
    v.balance = balance;
    return v;
}

class PresetReader : public ::testing::TestWithParam<ReaderRow>
{
};

// In each row that finds a key, fields without a line come back as 0, 0, 0, 1, 0, 100, so a found
// file resets everything it does not mention. The number rules work like this: 1.9 and -0.7 become
// choices 1 and 0, and text after the number is dropped, so 3=4 reads as 3. NaN, infinity,
// unreadable text and overflowing exponents read as 0, and 1e30 is held to 1e6 before it becomes a
// choice.
const ReaderRow readerRows[] = {
    {"DecimalCommaResetsTheRest", "strength = 55,5", true, values (0, 0, 55.5f, 1.0f, 0.0f, 100.0f)},
    {"UpperCaseKey", "ENGINE_TYPE=1", true, values (1, 0, 0.0f, 1.0f, 0.0f, 100.0f)},
    {"SpaceInsideKeyIsUnknown", "engine type=1", false, PresetValues()},
    {"TrailingComment", "strength=70 # louder", true, values (0, 0, 70.0f, 1.0f, 0.0f, 100.0f)},
    {"CommentsAndVersionOnly", "# strength=50\nversion=3\n\n", false, PresetValues()},
    {"LaterLineWins", "strength=10\r\nstrength=20\r\n", true, values (0, 0, 20.0f, 1.0f, 0.0f, 100.0f)},
    {"ChoicesTruncateTowardZero", "engine_type=1.9\nlatency_mode=-0.7", true, values (1, 0, 0.0f, 1.0f, 0.0f, 100.0f)},
    {"UnreadableNumberIsZero", "smooth_mul=fast\nbalance=", true, values (0, 0, 0.0f, 0.0f, 0.0f, 0.0f)},
    {"NonFiniteIsZero", "strength=nan\ndereverb_amount=inf", true, values (0, 0, 0.0f, 1.0f, 0.0f, 100.0f)},
    {"HugeValuesStayDefined", "engine_type=1e30\nstrength=-1e30", true,
     values (1000000, 0, -1.0e6f, 1.0f, 0.0f, 100.0f)},
    {"ExponentsBeyondAnyRange", "strength=1e99999999999\nbalance=5e-99999999999\nsmooth_mul=-2.5E+0000000001", true,
     values (0, 0, 0.0f, -25.0f, 0.0f, 0.0f)},
    {"ValueWithEqualsSign", "dereverb_amount = 3=4", true, values (0, 0, 0.0f, 1.0f, 3.0f, 100.0f)},
    {"NoEqualsSign", "strength 50\n=50\ngarbage", false, PresetValues()},
    {"FullFile",
     "# Tessaly Preset\nversion=3\nengine_type=1\nlatency_mode=1\nstrength=30.0\nbalance=150\nsmooth_mul=2.50\n"
     "dereverb_amount=60.0\nfuture_key=9\n",
     true, values (1, 1, 30.0f, 2.5f, 60.0f, 150.0f)},
};

// Each case takes its name from row.name, so the names must stay unique and use only letters,
// digits and underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P (Cases, PresetReader, ::testing::ValuesIn (readerRows),
                          [] (const auto& info) { return std::string (info.param.name); });
} // namespace

TEST_P (PresetReader, ReadsLikeTheWriterIntended)
{
    const auto& row = GetParam();
    // Every field starts at 9 and no expectation is 9, so each comparison proves the field was
    // written, even in rows where nothing was found.
    PresetValues v = values (9, 9, 9, 9, 9, 9);
    EXPECT_EQ (tsl_presets::parsePresetText (row.text, v), row.found);
    EXPECT_EQ (v.engine, row.expected.engine);
    EXPECT_EQ (v.latency, row.expected.latency);
    EXPECT_FLOAT_EQ (v.strength, row.expected.strength);
    EXPECT_FLOAT_EQ (v.smooth, row.expected.smooth);
    EXPECT_FLOAT_EQ (v.dereverb, row.expected.dereverb);
    EXPECT_FLOAT_EQ (v.balance, row.expected.balance);
}

/** Each test starts with an empty presets folder and removes it afterwards. */
class PresetFiles : public ::testing::Test
{
protected:
    // The folder is deleted before it is recreated so that files from an earlier run cannot reach
    // the listing and count checks.
    void SetUp() override
    {
        folder.deleteRecursively();
        tsl_presets::ensurePresetsFolder();
    }
    void TearDown() override { folder.deleteRecursively(); }

    // Captured at construction, before SetUp runs; the tests write into it right after SetUp
    // without creating it.
    const juce::File folder = tsl_presets::getPresetsFolder();
};

TEST_F (PresetFiles, DefaultsAreWrittenAsTenCrLfLines)
{
    auto pOwner = std::make_unique<TessalyProAudioProcessor>();
    auto& p = *pOwner;
    // A fresh processor holds the defaults, so the file shows the plain format: three comment
    // lines, then version, then the six keys. Strength and dereverb_amount have one decimal,
    // balance is an integer and smooth_mul has two decimals.
    const auto written = tsl_presets::savePreset (p, folder.getChildFile ("Default.tslpreset"));
    juce::MemoryBlock bytes;
    ASSERT_TRUE (written.loadFileAsData (bytes));
    const auto expected = juce::String (juce::CharPointer_UTF8 (
                              "# Tessaly Preset \xe2\x80\x94 editierbar, der Dateiname ist der Preset-Name.\r\n")) +
                          "# engine_type: 0=LOW-CPU 1=HIGH-CPU | latency_mode: 0=ZERO 1=LOW | strength: 0-100\r\n"
                          "# smooth_mul + dereverb_amount + balance: weitere Parameter (teils GUI-los)\r\n"
                          "version=3\r\nengine_type=0\r\nlatency_mode=0\r\nstrength=0.0\r\nbalance=100\r\n"
                          "smooth_mul=1.00\r\ndereverb_amount=0.0\r\n";
    // The bytes are decoded as UTF-8 because the first header line is not plain ASCII, and
    // comparing the whole string also pins down the line order.
    EXPECT_EQ (juce::String::fromUTF8 ((const char*) bytes.getData(), (int) bytes.getSize()), expected);
    EXPECT_NE (static_cast<const unsigned char*> (bytes.getData())[0], 0xef) << "no byte-order mark";
}

TEST_F (PresetFiles, SaveAndLoadRoundTripWithoutTouchingTheProgram)
{
    auto sourceOwner = std::make_unique<TessalyProAudioProcessor>();
    auto& source = *sourceOwner;
    // The middle four arguments come back in the file as strength 30.0, smooth_mul 2.43,
    // dereverb_amount 37.2 and balance 50.
    source.applyPresetValues (1, 30.0f, 2.43f, 37.2f, 50.0f, 1);
    const auto file = tsl_presets::savePreset (source, folder.getChildFile ("Talk"));
    const auto text = file.loadFileAsString();
    EXPECT_TRUE (text.contains ("strength=30.0\r\n"));
    EXPECT_TRUE (text.contains ("balance=50\r\n"));
    EXPECT_TRUE (text.contains ("smooth_mul=2.43\r\n"));
    EXPECT_TRUE (text.contains ("dereverb_amount=37.2\r\n"));

    auto targetOwner = std::make_unique<TessalyProAudioProcessor>();

    auto& target = *targetOwner;
    // Program 4 is chosen first so the last check can show that loading a preset leaves the
    // recorded program index alone.
    target.setCurrentProgram (4);
    EXPECT_TRUE (tsl_presets::loadPreset (target, file));
    for (const auto* id : {"engine_type", "latency_mode", "strength", "smooth_mul", "dereverb_amount", "balance"})
        EXPECT_NEAR (plain (target, id), plain (source, id), 1e-3f) << id;
    EXPECT_EQ (target.getCurrentProgram(), 4);
}

TEST_F (PresetFiles, SavedNamesGetThePresetExtension)
{
    auto pOwner = std::make_unique<TessalyProAudioProcessor>();
    auto& p = *pOwner;
    // Only the last extension is replaced, never appended to: Talk.txt becomes Talk.tslpreset and
    // Two.dots.here becomes Two.dots.tslpreset.
    EXPECT_EQ (tsl_presets::savePreset (p, folder.getChildFile ("Talk.txt")), folder.getChildFile ("Talk.tslpreset"));
    EXPECT_EQ (tsl_presets::savePreset (p, folder.getChildFile ("Talk")), folder.getChildFile ("Talk.tslpreset"));
    EXPECT_EQ (tsl_presets::savePreset (p, folder.getChildFile ("Two.dots.here")),
               folder.getChildFile ("Two.dots.tslpreset"));
    EXPECT_EQ (tsl_presets::savePreset (p, juce::File()), juce::File()); // cancelled
    EXPECT_FALSE (folder.getChildFile ("Talk.txt").exists());
    // Both Talk saves land on the same Talk.tslpreset, Two.dots.tslpreset is the second file, and
    // the cancelled save writes nothing.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 2);
}

TEST_F (PresetFiles, ListingIsSortedIgnoringCaseAndSkipsOtherFiles)
{
    // A dot-file with the preset extension is listed and notes.txt is not. The file in the
    // subfolder stays unlisted because the listing does not descend into folders.
    for (const auto* name : {"b.tslpreset", "A.tslpreset", ".hidden.tslpreset", "notes.txt"})
        folder.getChildFile (name).replaceWithText ("strength=1");
    folder.getChildFile ("sub").createDirectory();
    folder.getChildFile ("sub/inner.tslpreset").replaceWithText ("strength=1");

    juce::StringArray names;
    for (const auto& file : tsl_presets::listUserPresets())
        names.add (file.getFileNameWithoutExtension());
    // The order ignores case, so A comes before b, and the dot sorts ahead of every letter.
    EXPECT_EQ (names, juce::StringArray ({".hidden", "A", "b"}));

    folder.deleteRecursively();
    // A missing folder yields an empty list, not an error.
    EXPECT_TRUE (tsl_presets::listUserPresets().isEmpty());
}

TEST_F (PresetFiles, LoadingClampsAndIgnoresWhatItCannotUse)
{
    auto pOwner = std::make_unique<TessalyProAudioProcessor>();
    auto& p = *pOwner;
    p.applyPresetValues (0, 12.0f, 1.5f, 20.0f, 150.0f, 1);
    // The snapshot is taken after non-default values are applied, so a refused load that reset
    // anything would show in the comparison.
    const auto before = saveState (p);

    // A null file, a missing file, a folder, a file with only unknown keys, binary junk and a lone
    // byte-order mark are each refused with false.
    EXPECT_FALSE (tsl_presets::loadPreset (p, juce::File()));
    EXPECT_FALSE (tsl_presets::loadPreset (p, folder.getChildFile ("missing.tslpreset")));
    EXPECT_FALSE (tsl_presets::loadPreset (p, folder));
    const auto unknown = folder.getChildFile ("unknown.tslpreset");
    unknown.replaceWithText ("# nothing here\nversion=3\ncolour=red\n");
    EXPECT_FALSE (tsl_presets::loadPreset (p, unknown));
    const auto binary = folder.getChildFile ("binary.tslpreset");
    const char junk[] = {'\0', '\xff', '=', '\x01', '\n', '\xc3'};
    binary.replaceWithData (junk, sizeof (junk));
    EXPECT_FALSE (tsl_presets::loadPreset (p, binary));
    const auto markOnly = folder.getChildFile ("mark-only.tslpreset"); // a UTF-8 byte-order mark and nothing else
    markOnly.replaceWithData ("\xef\xbb\xbf", 3);
    EXPECT_FALSE (tsl_presets::loadPreset (p, markOnly));
    EXPECT_EQ (saveState (p), before);

    const auto wild = folder.getChildFile ("wild.tslpreset");
    // Every value here is out of range. Engine 5 clamps to the last choice, balance and strength
    // clamp to 100, and smooth_mul clamps up to 0.25.
    wild.replaceWithText ("engine_type=5\nbalance=120\nstrength=250\nsmooth_mul=0.01\n");
    EXPECT_TRUE (tsl_presets::loadPreset (p, wild));
    auto* engine = dynamic_cast<juce::AudioParameterChoice*> (p.parameters.getParameter ("engine_type"));
    EXPECT_EQ (engine->getCurrentChoiceName(), "HIGH CPU");
    EXPECT_EQ (plain (p, "balance"), 100.0f);
    EXPECT_EQ (plain (p, "strength"), 100.0f);
    EXPECT_NEAR (plain (p, "smooth_mul"), 0.25f, 1e-5f);
    EXPECT_EQ (plain (p, "latency_mode"), 0.0f); // absent key: reset to its default
    EXPECT_EQ (plain (p, "dereverb_amount"), 0.0f);
}

TEST_F (PresetFiles, UnusableFilesAreRefusedPromptlyWithAReason)
{
    auto pOwner = std::make_unique<TessalyProAudioProcessor>();
    auto& p = *pOwner;
    p.applyPresetValues (0, 12.0f, 1.5f, 20.0f, 150.0f, 1);
    const auto before = saveState (p);

    // Each kind from unusable_files holds valid preset text that still cannot be read. The load
    // must finish promptly, return false, fill in the problem text and leave the state untouched.
    for (const auto& kind : unusable_files::kinds)
    {
        const auto file = folder.getChildFile (juce::String (kind.name) + ".tslpreset");
        ASSERT_TRUE (kind.make (file, "strength=70")) << kind.name;
        bool loaded = true;
        juce::String problem;
        EXPECT_TRUE (
            unusable_files::finishesPromptly ([&] { loaded = tsl_presets::loadPreset (p, file, &problem); }, file))
            << kind.name;
        EXPECT_FALSE (loaded) << kind.name;
        EXPECT_TRUE (problem.isNotEmpty()) << kind.name;
        EXPECT_EQ (saveState (p), before) << kind.name;
    }

    // A readable file without known keys is no read failure.
    const auto unknown = folder.getChildFile ("unknown.tslpreset");
    unknown.replaceWithText ("colour=red\n");
    // Starts non-empty so the check can show that loadPreset clears the problem text for a file it
    // could read.
    juce::String problem = "untouched";
    EXPECT_FALSE (tsl_presets::loadPreset (p, unknown, &problem));
    EXPECT_EQ (problem, "");
}

TEST_F (PresetFiles, FailedSavesAreReportedAndKeepTheOldFile)
{
    struct Failure
    {
        const char* name;
        std::function<void()> impose, lift;
    };
    // Only the soft RLIMIT_FSIZE is lowered and the hard limit stays, so lift can raise it back to
    // the original soft value.
    const auto setFileSizeLimit = [] (rlim_t bytes)
    {
        rlimit limit{};
        getrlimit (RLIMIT_FSIZE, &limit);
        limit.rlim_cur = bytes;
        setrlimit (RLIMIT_FSIZE, &limit);
    };
    rlimit original{};
    getrlimit (RLIMIT_FSIZE, &original);
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the test
    // process.
    const auto previousHandler = std::signal (SIGXFSZ, SIG_IGN);

    const Failure failures[] = {
        // A file-size limit below the preset's size makes writes fail as on a full disk.
        {"full disk", [&] { setFileSizeLimit (64); }, [&] { setFileSizeLimit (original.rlim_cur); }},
        {"read-only folder", [&] { folder.setReadOnly (true); }, [&] { folder.setReadOnly (false); }},
    };

    auto pOwner = std::make_unique<TessalyProAudioProcessor>();
    auto& p = *pOwner;
    const auto kept = folder.getChildFile ("Kept.tslpreset");
    const juce::String oldText = "strength=12.0\r\n";

    for (const auto& failure : failures)
    {
        // Permission checks do not stop root, so only the read-only case is skipped when running
        // as root.
        if (juce::String (failure.name) == "read-only folder" && geteuid() == 0)
            continue; // permissions do not stop root

        ASSERT_TRUE (kept.replaceWithText (oldText));
        failure.impose();
        juce::String error;
        const auto written = PresetMenu::saveChosenFile (p, kept, &error);
        failure.lift();

        // A failure shows up as an empty returned File together with a non-empty error text.
        EXPECT_EQ (written, juce::File()) << failure.name;
        EXPECT_TRUE (error.isNotEmpty()) << failure.name;
        EXPECT_EQ (kept.loadFileAsString(), oldText) << failure.name << ": the earlier preset must survive";
        EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1)
            << failure.name << ": no temporary file left behind";
    }
    std::signal (SIGXFSZ, previousHandler);

    juce::String error = "untouched";
    // Once every limit is lifted, the same call succeeds, returns the chosen file itself and
    // clears the error text.
    EXPECT_EQ (PresetMenu::saveChosenFile (p, kept, &error), kept);
    EXPECT_EQ (error, "");
}
