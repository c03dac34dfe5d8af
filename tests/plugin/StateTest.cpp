/*
 * Saves and restores session state through the processor's host interface and checks the stored
 * block: a four-byte magic, a little-endian 32-bit text length, the XML text and a trailing zero
 * byte. The tests cover a fresh instance's exact layout and defaults, round trips between
 * instances, reuse of numbers from the process-wide instance registry, clamping of attributes and
 * fallback of parameter values. The MalformedBlock fixture configures one target and keeps its
 * saved bytes; every malformed, truncated, random or hostile block must leave a new save
 * byte-identical to those bytes.
 */
#include "ShellTestHelpers.h"
#include "plugin/PluginProcessor.h"
#include "services/InstanceNumbers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

using namespace shell_test;

namespace
{
// Stores the length little-endian: 0x80000000 gives the bytes 00 00 00 80.
void writeLength (void* where, juce::uint32 length)
{
    auto* bytes = static_cast<unsigned char*> (where);
    for (int i = 0; i < 4; ++i)
        bytes[i] = (unsigned char) (length >> (8 * i));
}

// Skips the 8-byte header and drops the trailing zero, hence size minus 9.
juce::String xmlTextOf (const juce::MemoryBlock& block)
{
    return juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, (int) block.getSize() - 9);
}

/** An instance whose every saved property differs from a fresh one's. */
void makeDistinct (TessalyProAudioProcessor& p)
{
    p.applyPresetValues (1, 42.0f, 2.0f, 70.0f, 150.0f, 1);
    setPlain (p, "voice_mode", 1.0f);
    setPlain (p, "drv_boost", 2.0f);
    p.editorWidth = 1000;
    p.editorHeight = 600;
    // 5 lies inside the range that restore accepts; 9 is clamped to 7 below.
    p.linkGroups = 5;
    // Stored upper-cased: a restore of this value reads back as "VOX".
    p.setUserTrackName ("vox");
}
} // namespace

TEST (SessionState, BlockLayoutOfAFreshInstance)
{
    auto pOwner = std::make_unique<TessalyProAudioProcessor>();
    auto& p = *pOwner;
    const auto block = saveState (p);
    const auto* bytes = static_cast<const unsigned char*> (block.getData());
    ASSERT_GT (block.getSize(), 9u);

    EXPECT_EQ (std::memcmp (bytes, "VC2!", 4), 0);
    // The length is rebuilt little-endian and counts only the text, not the header or the zero
    // byte.
    const auto length = (juce::uint32) bytes[4] | ((juce::uint32) bytes[5] << 8) | ((juce::uint32) bytes[6] << 16) |
                        ((juce::uint32) bytes[7] << 24);
    EXPECT_EQ (length, block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    const auto text = xmlTextOf (block);
    // The text is one line: the XML declaration and the root are separated by a space, not a
    // newline.
    EXPECT_FALSE (text.containsChar ('\n'));
    const auto expectedStart = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Parameters editorWidth=\"860\" "
                               "editorHeight=\"500\" instanceNumber=\"" +
                               juce::String (p.getInstanceNumber()) + "\" linkGroups=\"0\">";
    // A fresh instance saves 860 by 500, link groups 0 and its own instance number, and leaves out
    // the empty user label.
    EXPECT_TRUE (text.startsWith (expectedStart)) << text;
    EXPECT_FALSE (text.contains ("userTrackName"));

    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    const char* ids[] = {"strength",   "engine_type",  "dereverb_amount", "smooth_mul",
                         "voice_mode", "latency_mode", "drv_boost",       "balance"};
    // Defaults are 1 for smooth_mul, 100 for balance and 0 for the rest; the children must come in
    // this fixed order.
    const double values[] = {0, 0, 0, 1, 0, 0, 0, 100};
    ASSERT_EQ (xml->getNumChildElements(), 8);
    for (int i = 0; i < 8; ++i)
    {
        const auto* child = xml->getChildElement (i);
        EXPECT_EQ (child->getTagName(), "PARAM");
        EXPECT_EQ (child->getStringAttribute ("id"), ids[i]);
        EXPECT_DOUBLE_EQ (child->getDoubleAttribute ("value", -1.0), values[i]) << ids[i];
    }
}

TEST (SessionState, RoundTripCarriesEverythingButTheProgram)
{
    Instances live;
    auto& source = live.add();
    makeDistinct (source);
    source.setCurrentProgram (3);
    // Applied again after the program change, so the saved values are makeDistinct's whatever
    // program 3 loaded.
    makeDistinct (source);
    auto& target = live.add();
    target.setCurrentProgram (5);

    restoreState (target, saveState (source));

    for (const auto* id : {"strength", "engine_type", "dereverb_amount", "smooth_mul", "voice_mode", "latency_mode",
                           "drv_boost", "balance"})
        EXPECT_FLOAT_EQ (plain (target, id), plain (source, id)) << id;
    EXPECT_EQ (target.editorWidth, 1000);
    EXPECT_EQ (target.editorHeight, 600);
    EXPECT_EQ (target.linkGroups.load(), 5);
    EXPECT_EQ (target.getUserTrackName(), "VOX");
    // The program is not restored: the target keeps the 5 it had.
    EXPECT_EQ (target.getCurrentProgram(), 5);
    // The source still holds the saved number, so the target keeps its own.
    EXPECT_NE (target.getInstanceNumber(), source.getInstanceNumber());

    // A second save of the restored instance keeps the attributes in their first order.
    const auto text = xmlTextOf (saveState (target));
    // The restored tree keeps the order in which the attributes first appeared, and a re-save adds
    // no PARAM children.
    EXPECT_LT (text.indexOf ("editorWidth"), text.indexOf ("editorHeight"));
    EXPECT_LT (text.indexOf ("linkGroups"), text.indexOf ("userTrackName"));
    EXPECT_EQ (juce::parseXML (text)->getNumChildElements(), 8);
}

TEST (SessionState, SavedInstanceNumberIsTakenOnlyWhenFree)
{
    // Numbers go to the lowest free value, so a, b and c get 1, 2 and 3 only if no processor from
    // an earlier test is alive.
    ASSERT_TRUE (tslInstanceRegistry().empty()) << "an earlier test left a processor alive";
    auto a = std::make_unique<TessalyProAudioProcessor>();
    auto bOwner = std::make_unique<TessalyProAudioProcessor>();
    auto cOwner = std::make_unique<TessalyProAudioProcessor>();
    auto& b = *bOwner;
    auto& c = *cOwner;
    ASSERT_EQ (a->getInstanceNumber(), 1);
    ASSERT_EQ (c.getInstanceNumber(), 3);
    const auto blockOfA = saveState (*a);

    restoreState (c, blockOfA); // 1 is held by a
    EXPECT_EQ (c.getInstanceNumber(), 3);

    a.reset();
    restoreState (c, blockOfA); // 1 is free now: c takes it and gives 3 back
    EXPECT_EQ (c.getInstanceNumber(), 1);
    auto dOwner = std::make_unique<TessalyProAudioProcessor>();
    auto& d = *dOwner;
    EXPECT_EQ (d.getInstanceNumber(), 3);
    // d receives the 3 that c gave back, so the registry again holds 1 through 3 with no gaps.
    EXPECT_EQ (tslInstanceRegistry(), (std::set<int>{1, 2, 3}));
}

TEST (SessionState, AttributeValuesAreClampedOrIgnored)
{
    struct Row
    {
        const char* name;
        const char* attributes;
        int width, height, groups;
    };
    // Width is clamped to 160..1720, height to at least 93, and link groups to 0..7. An absent
    // attribute resets to its default (width 860, height 500, groups 0), and text that is not a
    // number reads as 0 before clamping, which is why "wide" gives 160.
    const Row rows[] = {
        {"wide", "editorWidth=\"5000\"", 1720, 500, 0},
        {"widest the editor allows", "editorWidth=\"1720\" editorHeight=\"93\"", 1720, 93, 0},
        {"narrow", "editorWidth=\"10\"", 160, 500, 0},
        {"low", "editorHeight=\"50\"", 860, 93, 0},
        {"huge numbers", "editorWidth=\"99999999999999999999\" editorHeight=\"-99999999999999999999\"", 1720, 93, 0},
        {"not numbers", "editorWidth=\"wide\" linkGroups=\"abc\"", 160, 500, 0},
        {"groups high", "linkGroups=\"9\"", 860, 500, 7},
        {"groups negative", "linkGroups=\"-3\"", 860, 500, 0},
        {"groups valid", "linkGroups=\"6\"", 860, 500, 6},
    };
    for (const auto& row : rows)
    {
        auto pOwner = std::make_unique<TessalyProAudioProcessor>();
        auto& p = *pOwner;
        // Set to 1 so that the expected 0 proves restore overwrote it.
        p.linkGroups = 1;
        const int number = p.getInstanceNumber();
        restoreState (p, makeBlock (juce::String ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Parameters ") +
                                    row.attributes + " instanceNumber=\"nope\"/>"));
        EXPECT_EQ (p.editorWidth, row.width) << row.name;
        EXPECT_EQ (p.editorHeight, row.height) << row.name;
        EXPECT_EQ (p.linkGroups.load(), row.groups) << row.name;
        EXPECT_EQ (p.getInstanceNumber(), number) << row.name;
    }
}

TEST (SessionState, MissingOrBrokenParameterValuesFallBackToDefaults)
{
    auto pOwner = std::make_unique<TessalyProAudioProcessor>();
    auto& p = *pOwner;
    p.applyPresetValues (1, 42.0f, 2.0f, 70.0f, 150.0f, 1);
    restoreState (
        p, makeBlock ("<Parameters><PARAM id=\"strength\" value=\"nan\"/><PARAM id=\"smooth_mul\" value=\"inf\"/>"
                      "<PARAM id=\"balance\" value=\"150\"/></Parameters>"));
    // A NaN strength and an infinite smooth_mul fall back to their defaults of 0 and 1, while a
    // finite balance of 150 is kept.
    EXPECT_EQ (plain (p, "strength"), 0.0f);
    EXPECT_EQ (plain (p, "smooth_mul"), 1.0f);
    EXPECT_EQ (plain (p, "balance"), 150.0f);
    // Children missing from the block reset their parameters even though applyPresetValues had set
    // them.
    EXPECT_EQ (plain (p, "engine_type"), 0.0f); // no child: default
    EXPECT_EQ (plain (p, "dereverb_amount"), 0.0f);

    // The root tag is accepted in any case and saved again in its own spelling.
    restoreState (p, makeBlock ("<parameters><PARAM id=\"strength\" value=\"12\"/></parameters>"));
    EXPECT_NEAR (plain (p, "strength"), 12.0f, 1e-4f);
    EXPECT_TRUE (xmlTextOf (saveState (p)).contains ("<Parameters "));
}

TEST (SessionState, ClearedUserLabelDoesNotComeBackAfterSaveAndRestore)
{
    Instances live;
    auto& p = live.add();
    p.setUserTrackName ("lead");
    auto& q = live.add();
    restoreState (q, saveState (p)); // q's tree now carries the label attribute
    ASSERT_EQ (q.getUserTrackName(), "LEAD");

    q.setUserTrackName ("");
    const auto block = saveState (q);
    // An empty label is left out rather than saved as an empty attribute.
    EXPECT_FALSE (xmlTextOf (block).contains ("userTrackName"));

    auto& r = live.add();
    r.setUserTrackName ("old");
    restoreState (r, block); // an absent label clears the receiver's
    EXPECT_EQ (r.getUserTrackName(), "");
}

/** Malformed blocks: each must leave a configured instance exactly as it was. */
class MalformedBlock : public ::testing::Test
{
protected:
    void SetUp() override
    {
        makeDistinct (target);
        // The saved bytes of the configured target are the baseline that every case must
        // reproduce.
        before = saveState (target);
    }

    void expectUnchangedAfter (const void* data, int size, const juce::String& what)
    {
        target.setStateInformation (data, size);
        // Whole blocks are compared byte for byte, so a change to any attribute or parameter
        // fails.
        EXPECT_EQ (saveState (target), before) << what;
    }

    TessalyProAudioProcessor target; // the fixture itself lives on the heap
    juce::MemoryBlock before;
};

TEST_F (MalformedBlock, NamedCases)
{
    // Well formed, it would set width 300 and strength 1; each case below breaks one part of it.
    auto valid = makeBlock ("<Parameters editorWidth=\"300\"><PARAM id=\"strength\" value=\"1\"/></Parameters>");
    const auto withLength = [&] (juce::uint32 length)
    {
        auto copy = valid;
        writeLength (static_cast<char*> (copy.getData()) + 4, length);
        return copy;
    };
    auto wrongMagic = valid;
    static_cast<char*> (wrongMagic.getData())[3] = '?';

    // 0x80000000 is negative when read as a signed int, and 0xffffffff is far beyond the block.
    // "zero bytes as text" declares 5 bytes that are all zero, and the last case declares 1 byte
    // holding only a UTF-8 lead byte.
    const std::pair<const char*, juce::MemoryBlock> cases[] = {
        {"wrong magic", wrongMagic},
        {"length zero", withLength (0)},
        {"length negative", withLength (0x80000000u)},
        {"length all ones", withLength (0xffffffffu)},
        {"not xml", makeBlock ("this is not xml")},
        {"unclosed root", makeBlock ("<Parameters editorWidth=\"300\">")},
        {"wrong root tag", makeBlock ("<Settings editorWidth=\"300\"/>")},
        {"nested root", makeBlock ("<Outer><Parameters editorWidth=\"300\"/></Outer>")},
        {"only spaces", makeBlock ("     ")},
        {"zero bytes as text", juce::MemoryBlock ("VC2!\x05\0\0\0\0\0\0\0\0\0", 14)},
        {"half a multi-byte character", juce::MemoryBlock ("VC2!\x01\0\0\0\xc3\0", 10)},
    };
    for (const auto& [name, block] : cases)
        expectUnchangedAfter (block.getData(), (int) block.getSize(), name);

    // The next cases are a null pointer with a nonzero size, a negative size, and an 8-byte header
    // whose length of 16 points to text that is not there.
    expectUnchangedAfter (nullptr, 100, "null data");
    expectUnchangedAfter (valid.getData(), -5, "negative size");
    expectUnchangedAfter ("VC2!\x10\0\0", 8, "header only");
}

TEST_F (MalformedBlock, EveryTruncationOfASavedBlock)
{
    auto sourceOwner = std::make_unique<TessalyProAudioProcessor>();
    auto& source = *sourceOwner;
    source.applyPresetValues (0, 5.0f, 3.0f, 10.0f, 50.0f, 0);
    source.editorWidth = 400;
    const auto full = saveState (source);
    // The length field covers only the text, so a block ending right after the text is still
    // complete.
    const int xmlEnd = (int) full.getSize() - 1; // everything but the trailing zero byte

    // Sizes 0 through xmlEnd - 1 cut into the header or the text, and all of them must be refused.
    for (int size = 0; size < xmlEnd; ++size)
        expectUnchangedAfter (full.getData(), size, "truncated to " + juce::String (size));

    target.setStateInformation (full.getData(), xmlEnd);
    EXPECT_EQ (target.editorWidth, 400) << "the complete text restores even without its zero byte";
}

TEST_F (MalformedBlock, RandomGarbageBehindAValidHeader)
{
    std::mt19937 random (1234);
    for (int round = 0; round < 300; ++round)
    {
        // Sizes run from 9 to 208 bytes, and the random length from 0 to 299 often disagrees with
        // the real size. The fixed seed lets a failure be repeated by its round number.
        juce::MemoryBlock block (9 + random() % 200, true);
        auto* bytes = static_cast<unsigned char*> (block.getData());
        for (size_t i = 0; i < block.getSize(); ++i)
            bytes[i] = (unsigned char) random();
        std::memcpy (bytes, "VC2!", 4);
        writeLength (bytes + 4, (juce::uint32) (random() % 300));
        if (round % 2 == 0)
            bytes[8] = '<'; // reach the parser's element reading
        expectUnchangedAfter (block.getData(), (int) block.getSize(), "seed 1234 round " + juce::String (round));
    }
}

namespace
{
/** A block around raw text bytes, which may be anything but valid UTF-8. */
juce::MemoryBlock rawBlock (const std::string& text)
{
    // The length bytes start as zero and are patched once the text size is known.
    juce::MemoryBlock block ("VC2!\0\0\0\0", 8);
    block.append (text.data(), text.size());
    // Appends the literal's single terminating byte as the trailing zero.
    block.append ("", 1);
    writeLength (static_cast<char*> (block.getData()) + 4, (juce::uint32) text.size());
    return block;
}

// Wraps depth pairs of <a> inside a root that sets width 300: a depth of 200 must be refused and a
// depth of 10 accepted.
std::string nested (int depth)
{
    std::string text = "<Parameters editorWidth=\"300\">";
    for (int i = 0; i < depth; ++i)
        text += "<a>";
    for (int i = 0; i < depth; ++i)
        text += "</a>";
    return text + "</Parameters>";
}
} // namespace

// Text that crashed, hung or misled the framework's XML reader. Each would otherwise restore
// editorWidth="300" (or never return), so an unchanged instance shows the block was refused first.
TEST_F (MalformedBlock, TextTheXmlReaderMustNeverSee)
{
    const std::pair<const char*, juce::MemoryBlock> cases[] = {
        {"fuzzer: invalid UTF-8 behind a tag", juce::MemoryBlock ("VC2!\x22\x3f\x3e\x20<P>\xff>", 13)},
        {"fuzzer: text behind a processing instruction", juce::MemoryBlock ("VC2!\x0e\0\0\0<a><?b?>c</a>\0", 22)},
        {"invalid UTF-8 in a value", rawBlock ("<Parameters editorWidth=\"300\" x=\"\xff\"/>")},
        {"overlong UTF-8", rawBlock ("<Parameters editorWidth=\"300\" x=\"\xc0\xbc\"/>")},
        {"UTF-8 surrogate", rawBlock ("<Parameters editorWidth=\"300\" x=\"\xed\xa0\x80\"/>")},
        {"truncated UTF-8 sequence", rawBlock ("<Parameters editorWidth=\"300\" x=\"\xe2\x82\"/>")},
        {"DOCTYPE entity", rawBlock ("<!DOCTYPE Parameters [<!ENTITY w \"300\">]><Parameters editorWidth=\"&w;\"/>")},
        {"DOCTYPE alone", rawBlock ("<!DOCTYPE Parameters><Parameters editorWidth=\"300\"/>")},
        {"undeclared entity", rawBlock ("<Parameters editorWidth=\"300\" x=\"&w;\"/>")},
        {"reference beyond Unicode", rawBlock ("<Parameters editorWidth=\"300\" x=\"&#x110000;\"/>")},
        {"reference to a zero character", rawBlock ("<Parameters editorWidth=\"300\" x=\"&#0;\"/>")},
        {"processing instruction in the root",
         rawBlock ("<Parameters editorWidth=\"300\"><?x?><PARAM id=\"strength\" value=\"1\"/></Parameters>")},
        {"processing instruction among attributes", rawBlock ("<Parameters <?x?> editorWidth=\"300\"/>")},
        {"nesting deeper than any state", rawBlock (nested (200))},
        {"text beyond the size limit",
         rawBlock ("<Parameters editorWidth=\"300\">" + std::string (1100000, ' ') + "</Parameters>")},
    };
    // Each block must be refused before parsing, so the target's save stays byte-identical.
    for (const auto& [name, block] : cases)
        expectUnchangedAfter (block.getData(), (int) block.getSize(), name);
}

TEST_F (MalformedBlock, OrdinaryXmlStillRestores)
{
    // A declaration, a comment, predefined entities, numeric character references, CDATA and
    // nesting 10 deep are all still accepted.
    const auto block =
        rawBlock ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- saved -->\n"
                  "<Parameters editorWidth=\"300\" x=\"a&amp;b&lt;&QUOT;\" userTrackName=\"&#x41;&#66;\">"
                  "<PARAM id=\"strength\" value=\"1\"/><![CDATA[x]]>" +
                  nested (10) + "</Parameters>");
    restoreState (target, block);
    EXPECT_EQ (target.editorWidth, 300);
    // The references &#x41; and &#66; give "AB".
    EXPECT_EQ (target.getUserTrackName(), "AB");
}
