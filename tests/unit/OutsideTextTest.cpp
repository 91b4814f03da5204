// Text from outside (preset files, host state blocks) before it reaches JUCE's strings and XML
// parser: malformed UTF-8 and broken character references are refused, everything the plug-in
// writes (and plain Windows-1252 files) still reads.

#include <gtest/gtest.h>

#include "presets/PresetFiles.h"
#include "support/OutsideText.h"
#include "tests/unit/PresetTestSupport.h"

#include <string>

TEST (OutsideText, Utf8MustBeWellFormed)
{
    struct Case { std::string bytes; bool wellFormed; };
    const Case cases[] = {
        { "", true },
        { "plain <QuorlState/>", true },
        { "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF", true },   // 2, 3, 4 bytes, U+10FFFF
        { std::string ("a\0b", 3), false },                                      // a zero inside
        { "\xC0\x80", false },                                                   // overlong zero
        { "\xC1\xB2", false },                                                   // overlong 'r'
        { "\xE0\x80\xAF", false },                                               // overlong three bytes
        { "\xF0\x80\x80\xAF", false },                                           // overlong four bytes
        { "\xED\xA0\x80", false },                                               // a surrogate
        { "\xF4\x90\x80\x80", false },                                           // above U+10FFFF
        { "\xF5\x80\x80\x80", false },
        { "\xC3", false },                                                       // cut short
        { "\xE2\x82", false },
        { "\x80", false },                                                       // a lone continuation
        { "\xC3\x28", false },                                                   // a bad continuation
    };
    for (const auto& c : cases)
        EXPECT_EQ (OutsideText::isWellFormedUtf8 (c.bytes.data(), c.bytes.size()), c.wellFormed)
            << juce::String::toHexString (c.bytes.data(), (int) c.bytes.size());
}

TEST (OutsideText, OnlyWellFormedReferencesAreParsed)
{
    struct Case { const char* reference; bool parsed; };
    const Case cases[] = {
        { "&amp;&lt;&gt;&quot;&apos;", true },
        { "&AMP;", true },                 // the parser ignores case here
        { "&#233;&#xE9;&#X1F600;&#9;", true },
        { "&#x", false },                  // unfinished: the parser would step past the text's end
        { "&#", false },
        { "&#;", false },
        { "&#x110000;", false },           // beyond Unicode
        { "&#xD800;", false },             // a surrogate
        { "&#0;", false },
        { "&#4294967337;", false },
        { "&#x12", false },
        { "&nbsp;", false },
        { "a & b", false },
    };
    for (const auto& c : cases)
    {
        const auto text = juce::String ("<QuorlState presetName=\"x") + c.reference + "\"/>";
        EXPECT_EQ (OutsideText::parseXml (text) != nullptr, c.parsed) << c.reference;
    }
}

TEST (OutsideText, FilesAreReadInTheirEncodingOrRefused)
{
    PresetTest::TemporaryHome home;
    const auto file = home.folder.getChildFile ("p.xml");
    auto textOf = [&] (const std::string& bytes)
    {
        file.replaceWithData (bytes.data(), bytes.size());
        return OutsideText::readText (file);
    };

    EXPECT_EQ (textOf ("<a>caf\xC3\xA9</a>"), juce::String (juce::CharPointer_UTF8 ("<a>caf\xC3\xA9</a>")));
    EXPECT_EQ (textOf ("\xEF\xBB\xBF<a/>"), juce::String ("<a/>"));                     // byte order mark
    EXPECT_EQ (textOf ("<a>caf\xE9</a>"), juce::String (juce::CharPointer_UTF8 ("<a>caf\xC3\xA9</a>")));   // Windows-1252
    EXPECT_EQ (textOf (std::string ("\xFF\xFE<\0a\0/\0>\0", 10)), juce::String ("<a/>"));   // UTF-16
    EXPECT_FALSE (textOf ("<a>\xC1\xB2</a>").has_value());                               // overlong UTF-8
    EXPECT_FALSE (OutsideText::readText (home.folder.getChildFile ("missing.xml")).has_value());
}

namespace
{
    std::string repeated (const std::string& piece, int times)
    {
        std::string s;
        s.reserve (piece.size() * (size_t) times);
        for (int i = 0; i < times; ++i)
            s += piece;
        return s;
    }

    std::string nested (int depth) { return repeated ("<a>", depth) + repeated ("</a>", depth); }

    // What the plug-in itself writes: a preset file and the single-line text of a host state.
    juce::String ownPresetText()
    {
        auto state = PresetFiles::defaultStateTree();
        state.setProperty ("presetName", "Frozen Lake", nullptr);
        state.setProperty ("presetIsFactory", true, nullptr);
        state.setProperty ("uiScale", 1.1, nullptr);
        return state.createXml()->toString();
    }

    juce::String ownStateText()
    {
        auto state = PresetFiles::defaultStateTree();
        state.setProperty ("presetName", "Frozen Lake", nullptr);
        return state.createXml()->toString (juce::XmlElement::TextFormat().singleLine());
    }
}

TEST (OutsideText, XmlStructureIsBoundedBeforeTheParserSeesIt)
{
    struct Case { const char* label; std::string text; bool within; };
    const Case cases[] = {
        { "own preset file", ownPresetText().toStdString(), true },
        { "own state text", ownStateText().toStdString(), true },
        { "depth 8", nested (8), true },
        { "depth 9", nested (9), false },
        { "depth 20", nested (20), false },
        { "depth 1000", nested (1000), false },
        { "depth 40000, never closed", repeated ("<a>", 40000), false },
        { "deep but each closed at once", "<r>" + repeated ("<a/>", 200) + "</r>", true },
        { "256 elements", "<r>" + repeated ("<a/>", 255) + "</r>", true },
        { "257 elements", "<r>" + repeated ("<a/>", 256) + "</r>", false },
        { "100000 siblings", "<r>" + repeated ("<a></a>", 100000) + "</r>", false },
        { "CDATA sections count as elements", "<r>" + repeated ("<![CDATA[x]]>", 300) + "</r>", false },
        { "1024 attributes", "<r " + repeated ("a=\"\" ", 1024) + "/>", true },
        { "1025 attributes", "<r " + repeated ("a=\"\" ", 1025) + "/>", false },
        { "a huge attribute", "<r a=\"" + std::string (60000, 'x') + "\"/>", true },
        { "markup inside comments, CDATA and quotes", "<r a='<b><b>' b=\"/>\"><!-- <a><a><a> --><![CDATA[<a><a>]]>it's</r>", true },
        { "declaration and comments around the root", "<?xml version=\"1.0\"?>\n<!-- c --><r/><!-- d -->", true },
        { "unterminated comment", "<r><!-- <a>", false },
        { "unterminated quote", "<r a=\"x/>", false },
        { "unterminated tag", "<r a=\"x\"", false },
        { "a '<' inside a tag", "<r <a>></r>", false },
        { "white space before the tag name", "< QuorlState/>", false },
        { "a comment before the tag name", "<<!-- -->QuorlState/>", false },
        { "an end tag with nothing open", "</a><a/>", false },
        { "another <! construct", "<r><!ELEMENT r ANY></r>", false },
        // However the parser reads a quote the pass takes differently, it cannot nest deeper
        // than the text has '<'.
        { "1024 '<' in all, some quoted", "<r a='" + repeated ("<", 1022) + "'/>", true },
        { "1025 '<' in all, most quoted", "<r a=\"" + repeated ("<a>", 1024) + "\"/>", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (OutsideText::isWithinXmlLimits (c.text.data(), c.text.size()), c.within) << c.label;

    // What the bounds pass still parses, and what they refuse never reaches the parser.
    EXPECT_NE (OutsideText::parseXml (ownPresetText()), nullptr);
    EXPECT_NE (OutsideText::parseXml (ownStateText()), nullptr);
    EXPECT_NE (OutsideText::parseXml (nested (8)), nullptr);
    EXPECT_EQ (OutsideText::parseXml (nested (9)), nullptr);
}

TEST (OutsideText, DeeplyNestedFilesAreRefusedQuicklyAndLargeOnesNotRead)
{
    PresetTest::TemporaryHome home;
    const auto file = home.folder.getChildFile ("deep.xml");

    // About 90 kB of nesting: the parser used to overflow its stack on it (and took over 20 s on
    // a little less). The bound here is generous; refusing takes well under a millisecond.
    for (const auto& text : { "<QuorlState>" + repeated ("<a>", 30000), "<QuorlState>" + nested (15000) + "</QuorlState>" })
    {
        ASSERT_TRUE (file.replaceWithData (text.data(), text.size()));
        const auto start = juce::Time::getMillisecondCounterHiRes();
        EXPECT_FALSE (PresetFiles::read (file).has_value());
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 2000.0);
    }

    // The plug-in's own file reads; the same file padded beyond the size bound does not.
    ASSERT_TRUE (file.replaceWithText (ownPresetText()));
    ASSERT_TRUE (PresetFiles::read (file).has_value());
    EXPECT_EQ (PresetFiles::read (file)->name, "Frozen Lake");
    const auto padded = ownPresetText() + juce::String::repeatedString (" ", (int) PresetFiles::maxPresetFileBytes);
    ASSERT_TRUE (file.replaceWithText (padded));
    EXPECT_FALSE (PresetFiles::read (file).has_value());
}
